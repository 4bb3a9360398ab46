-- Appends a one-character text to a growing text.
t = ""
i = 0
n = {{N}}
while i < n do
    t = t .. "x"
    i = i + 1
end
print(#t)
