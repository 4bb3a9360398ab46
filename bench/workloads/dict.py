# Sets n distinct text keys (the numbers 0 to n-1 as texts, kept in a list too), then gets
# each and sums the values // 1024.
d = {}
keys = []
i = 0
n = {{N}}
while i < n:
    k = str(i)
    keys.append(k)
    d[k] = i
    i = i + 1
s = 0
for k in keys:
    s = s + d[k] // 1024
print(s)
