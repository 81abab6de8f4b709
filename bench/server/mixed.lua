-- wrk: a mix of what the service answers, each source different: both types, the three formats,
-- options in the query and in headers, and a share of refusals (a bad source, an unknown option).
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end
function init()
  n = 0
end
local paths = {"/wavedrom/svg", "/wavedrom/png?scale=2", "/wavedrom/pdf", "/velquor/svg?ruler=false",
               "/velquor/png", "/velquor/pdf?letters=false", "/wavedrom/svg?theme=dark", "/velquor"}
function request()
  n = n + 1
  local tag = id .. "_" .. n
  local path = paths[n % #paths + 1]
  local body
  if path:sub(2, 8) == "velquor" then
    body = "clk=_~_~_~_~\nreq" .. tag .. "=__~~~~__|_\nbus=<A*B" .. (n % 3 == 0 and "" or ">") .. "\n"
  elseif n % 5 == 0 then
    body = "{signal: [{name: 'x" .. tag .. "', wave: '01"
  else
    body = "{signal: [{name: 'clk', wave: 'p...'}, {name: 'r" .. tag .. "', wave: '0.1=', data: ['D']}]}"
  end
  return wrk.format("POST", path, {["Content-Type"] = "text/plain", ["Kroki-Diagram-Options-Letters"] = "true"}, body)
end
