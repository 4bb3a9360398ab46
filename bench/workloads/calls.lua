-- A user function returning its argument plus 1 is the loop's counter.
function inc(x)
    return x + 1
end
i = 0
n = {{N}}
while i < n do
    i = inc(i)
end
print(i)
