# A user function returning its argument plus 1 is the loop's counter.
def inc(x):
    return x + 1
i = 0
n = {{N}}
while i < n:
    i = inc(i)
print(i)
