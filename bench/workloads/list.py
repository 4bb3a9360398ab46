# Appends the integers 0 to n-1 to a list, then reads each back and sums item // 65536.
l = []
i = 0
n = {{N}}
while i < n:
    l.append(i)
    i = i + 1
s = 0
i = 0
while i < n:
    s = s + l[i] // 65536
    i = i + 1
print(s)
