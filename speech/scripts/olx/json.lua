-- A small JSON reader and text escaper for the engine scripts.
-- json.decode(text) returns the value, or nil and a message; JSON null
-- becomes json.null so that present-but-null keys stay visible.
-- json.quote(s) returns s as a JSON string literal.
local json = {}

json.null = setmetatable({}, { __tostring = function() return "null" end })

local escapes = { ['"'] = '"', ['\\'] = '\\', ['/'] = '/', b = '\b', f = '\f', n = '\n', r = '\r', t = '\t' }

local function utf8_char(cp)
  if cp < 0x80 then return string.char(cp) end
  if cp < 0x800 then
    return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40)
  end
  if cp < 0x10000 then
    return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
  end
  return string.char(0xF0 + math.floor(cp / 0x40000), 0x80 + math.floor(cp / 0x1000) % 0x40,
                     0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

local decode_value

local function skip(s, i)
  local _, e = string.find(s, "^[ \t\r\n]*", i)
  return e + 1
end

local function decode_string(s, i)
  local parts, pos = {}, i + 1
  while true do
    local c = string.sub(s, pos, pos)
    if c == "" then error("unterminated string", 0) end
    if c == '"' then return table.concat(parts), pos + 1 end
    if c == "\\" then
      local e = string.sub(s, pos + 1, pos + 1)
      if e == "u" then
        local hex = string.sub(s, pos + 2, pos + 5)
        local cp = tonumber(hex, 16)
        if not cp or #hex ~= 4 then error("bad \\u escape", 0) end
        pos = pos + 6
        if cp >= 0xD800 and cp <= 0xDBFF and string.sub(s, pos, pos + 1) == "\\u" then
          local lo = tonumber(string.sub(s, pos + 2, pos + 5), 16)
          if lo and lo >= 0xDC00 and lo <= 0xDFFF then
            cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00)
            pos = pos + 6
          end
        end
        parts[#parts + 1] = utf8_char(cp)
      elseif escapes[e] then
        parts[#parts + 1] = escapes[e]
        pos = pos + 2
      else
        error("bad escape", 0)
      end
    else
      local _, e = string.find(s, '^[^"\\]+', pos)
      parts[#parts + 1] = string.sub(s, pos, e)
      pos = e + 1
    end
  end
end

local function decode_container(s, i, close, read_item)
  local pos = skip(s, i + 1)
  if string.sub(s, pos, pos) == close then return pos + 1 end
  while true do
    pos = skip(s, read_item(pos))
    local c = string.sub(s, pos, pos)
    if c == close then return pos + 1 end
    if c ~= "," then error("expected ',' or '" .. close .. "'", 0) end
    pos = skip(s, pos + 1)
  end
end

decode_value = function(s, i)
  i = skip(s, i)
  local c = string.sub(s, i, i)
  if c == "{" then
    local obj = {}
    local pos = decode_container(s, i, "}", function(p)
      if string.sub(s, p, p) ~= '"' then error("expected a key", 0) end
      local key, q = decode_string(s, p)
      q = skip(s, q)
      if string.sub(s, q, q) ~= ":" then error("expected ':'", 0) end
      local value
      value, q = decode_value(s, q + 1)
      obj[key] = value
      return q
    end)
    return obj, pos
  elseif c == "[" then
    local arr = {}
    local pos = decode_container(s, i, "]", function(p)
      local value, q = decode_value(s, p)
      arr[#arr + 1] = value
      return q
    end)
    return arr, pos
  elseif c == '"' then
    return decode_string(s, i)
  end
  local num = string.match(s, "^-?%d+%.?%d*[eE]?[-+]?%d*", i)
  if num and #num > 0 then return tonumber(num), i + #num end
  for word, value in pairs({ ["true"] = true, ["false"] = false, null = json.null }) do
    if string.sub(s, i, i + #word - 1) == word then return value, i + #word end
  end
  error("unexpected character at " .. i, 0)
end

function json.decode(text)
  if type(text) ~= "string" then return nil, "not a text" end
  local ok, value, pos = pcall(decode_value, text, 1)
  if not ok then return nil, value end
  if skip(text, pos) <= #text then return nil, "trailing characters" end
  return value
end

function json.quote(s)
  return '"' .. string.gsub(s, '[%c"\\]', function(c)
    local named = { ['"'] = '\\"', ['\\'] = '\\\\', ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t' }
    return named[c] or string.format("\\u%04x", string.byte(c))
  end) .. '"'
end

return json
