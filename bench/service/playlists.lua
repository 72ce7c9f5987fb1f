-- Authenticated playlist lists, each request with the token of the next device.
local tokens = {}
for line in io.lines(os.getenv("TOKENS")) do tokens[#tokens + 1] = line end
local i = 0

function setup(thread)
  thread:set("offset", math.random(#tokens))
end

function request()
  i = i + 1
  local token = tokens[((i + (offset or 0)) % #tokens) + 1]
  return wrk.format("GET", "/v1/device/playlists", { ["Authorization"] = "Bearer " .. token })
end
