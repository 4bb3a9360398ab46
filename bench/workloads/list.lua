-- Appends the integers 0 to n-1 to a list, then reads each back and sums item // 65536.
l = {}
i = 0
n = {{N}}
while i < n do
    l[#l + 1] = i
    i = i + 1
end
s = 0
i = 0
while i < n do
    s = s + l[i + 1] // 65536
    i = i + 1
end
print(s)
