-- wrk: every request POSTs a different small WaveJSON source, so no answer can come from a cache.
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end
function init()
  n = 0
end
function request()
  n = n + 1
  local tag = id .. "_" .. n
  local body = "{signal: [{name: 'clk', wave: 'p.......'}, {name: 'req" .. tag .. "', wave: '0.1..0..'}, "
    .. "{name: 'data', wave: 'x.3..x..', data: ['D" .. tag .. "']}, {name: 'ack', wave: '0...10..'}]}"
  return wrk.format("POST", nil, {["Content-Type"] = "text/plain"}, body)
end
