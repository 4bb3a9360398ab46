# A global counts up to a global bound.
i = 0
n = {{N}}
while i < n:
    i = i + 1
print(i)
