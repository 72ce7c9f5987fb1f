-- Authenticated playlist lists, each request with the token of the next device.
local tokens = {}
for line in io.lines(os.getenv("TOKENS")) do tokens[#tokens + 1] = line end
local i = 0
-- PORTS="P1,P2": wrk's threads take the instances in turn.
local ports = {}
for port in string.gmatch(os.getenv("PORTS") or "", "%d+") do ports[#ports + 1] = port end
local threads = 0

function setup(thread)
  thread:set("offset", math.random(#tokens))
  if #ports > 0 then
    threads = threads + 1
    thread.addr = wrk.lookup("127.0.0.1", ports[(threads - 1) % #ports + 1])[1]
  end
end

function request()
  i = i + 1
  local token = tokens[((i + (offset or 0)) % #tokens) + 1]
  return wrk.format("GET", "/v1/device/playlists", { ["Authorization"] = "Bearer " .. token })
end
