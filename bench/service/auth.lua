-- Device sign-ins, each request with the credentials of the next device.
local bodies = {}
for line in io.lines(os.getenv("CREDENTIALS")) do bodies[#bodies + 1] = line end
local i = 0

function setup(thread)
  thread:set("offset", math.random(#bodies))
end

function request()
  i = i + 1
  local body = bodies[((i + (offset or 0)) % #bodies) + 1]
  return wrk.format("POST", "/v1/device/auth", { ["Content-Type"] = "application/json" }, body)
end
