-- Sets n distinct text keys (the numbers 0 to n-1 as texts, kept in a list too), then gets
-- each and sums the values // 1024.
d = {}
keys = {}
i = 0
n = {{N}}
while i < n do
    k = tostring(i)
    keys[#keys + 1] = k
    d[k] = i
    i = i + 1
end
s = 0
for _, k in ipairs(keys) do
    s = s + d[k] // 1024
end
print(s)
