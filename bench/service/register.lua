-- Registrations of new devices: every request a fresh device code (thread
-- number and counter in the code alphabet) with its own key.
local alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
local count = 0
local i = 0

function setup(thread)
  count = count + 1
  thread:set("prefix", count)
end

local function code(n)
  local s = ""
  for _ = 1, 6 do
    local d = n % 32
    s = string.sub(alphabet, d + 1, d + 1) .. s
    n = math.floor(n / 32)
  end
  return "VLD-" .. s
end

function request()
  i = i + 1
  -- 2^25 codes per thread, far from the seeded devices' codes 0..DEVICES.
  local n = (prefix or 1) * 33554432 + i
  local key = string.format("bench-register-key-%012d-%011d", prefix or 1, i)
  local body = string.format('{"deviceCode":"%s","deviceKey":"%s"}', code(n), key)
  return wrk.format("POST", "/v1/device/register", { ["Content-Type"] = "application/json" }, body)
end
