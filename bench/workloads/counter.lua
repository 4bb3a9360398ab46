-- A global counts up to a global bound.
i = 0
n = {{N}}
while i < n do
    i = i + 1
end
print(i)
