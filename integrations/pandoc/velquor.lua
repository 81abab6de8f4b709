-- Velquor timing diagrams in pandoc: code blocks of class "velquor" become pictures.
--
--   pandoc --lua-filter /usr/share/velquor/pandoc/velquor.lua manual.md -o manual.html
--
--   ```{.velquor metrics=export caption="Bus cycle"}
--   CLK=~~__~~__
--   ```
--
-- The whole document is read first, then every diagram is rendered in one velquor-render run
-- per option set, into a folder of pictures named by a hash of everything that decides their
-- bytes: an unchanged diagram is never drawn again and two clean builds give the same files.
-- HTML gets SVG, LaTeX PDF, every other format PNG.
--
-- Environment: VELQUOR_RENDER (the program; else beside this filter in an installed tree, else
-- PATH), VELQUOR_CACHE_DIR (the picture folder, else "velquor-images" or metadata velquor-dir),
-- VELQUOR_FATAL_WARNINGS=1 (stop the build after all pictures are written, if any warned).

local CACHE_FORMAT = 'velquor-cache 1'

local function is_file(path)
  local f = io.open(path, 'rb')
  if f then f:close() end
  return f ~= nil
end

local function read_all(path)
  local f = io.open(path, 'rb')
  if not f then return nil end
  local bytes = f:read('a')
  f:close()
  return bytes
end

-- temp_dir is this build's own folder beside path, so parallel builds never share a temporary.
local function write_atomically(path, bytes, temp_dir)
  local temp = temp_dir .. '/' .. path:match('[^/]*$') .. '.tmp'
  local f = assert(io.open(temp, 'wb'))
  f:write(bytes)
  f:close()
  assert(os.rename(temp, path))
end

local function absolute(path)
  if path:sub(1, 1) == '/' then return path end
  return pandoc.system.get_working_directory() .. '/' .. path
end

local function note(text)
  io.stderr:write(text, '\n')
end

-- The 32 characters Windows-1252 places at 0x80..0x9f; its five holes keep their C1 control.
local CP1252_HIGH = { 0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030,
  0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013,
  0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178 }
local CP1252 = {}
for i, cp in ipairs(CP1252_HIGH) do CP1252[cp] = 0x7f + i end

-- Documents are Windows-1252 bytes, one per cell, lines ended by CR LF. Text the page cannot
-- hold becomes "?" and the first such character is returned.
local function encode_document(text)
  local out, bad = {}, nil
  local ok = pcall(function()
    for _, cp in utf8.codes(text) do
      if cp == 10 then
        out[#out + 1] = '\r\n'
      elseif cp < 0x80 or (cp >= 0xa0 and cp <= 0xff) then
        out[#out + 1] = string.char(cp)
      elseif CP1252[cp] then
        out[#out + 1] = string.char(CP1252[cp])
      else
        bad = bad or cp
        out[#out + 1] = '?'
      end
    end
  end)
  if not ok then return text, nil end
  local bytes = table.concat(out)
  if bytes ~= '' and bytes:sub(-2) ~= '\r\n' then bytes = bytes .. '\r\n' end
  return bytes, bad
end

local function decode_document(bytes)
  return (bytes:gsub('[\128-\255]', function(c)
    local b = c:byte()
    return utf8.char(b < 0xa0 and CP1252_HIGH[b - 0x7f] or b)
  end))
end

-- The signal names, for readers who cannot see the picture.
local function alt_text(text)
  local labels = {}
  for line in (text .. '\n'):gmatch('([^\n]*)\n') do
    local eq = line:find('=', 1, true)
    if eq then
      local label = line:sub(1, eq - 1):gsub('^[%z\1- ]+', ''):gsub('[%z\1- ]+$', '')
      if label ~= '' then labels[#labels + 1] = label end
    end
  end
  if #labels == 0 then return 'Timing diagram' end
  return 'Timing diagram: ' .. table.concat(labels, ', ')
end

local function cache_key(version, options, bindings, document)
  return pandoc.utils.sha1(table.concat({ CACHE_FORMAT, 'renderer ' .. version,
    'options ' .. table.concat(options, ' '),
    'bindings ' .. #bindings .. '\n' .. bindings .. 'document ' .. #document }, '\n') .. '\n' .. document)
end

local function picture_format(attributes)
  local asked = attributes['format']
  if asked == 'svg' or asked == 'png' or asked == 'pdf' then return asked end
  local f = FORMAT:match('^[%a%d]+')
  if f == 'latex' or f == 'beamer' then return 'pdf' end
  for _, html in ipairs({ 'html', 'html4', 'html5', 'epub', 'epub2', 'epub3', 'revealjs', 'slidy', 's5',
                          'slideous', 'dzslides', 'chunkedhtml' }) do
    if f == html then return 'svg' end
  end
  return 'png'
end

local function find_renderer()
  local value = os.getenv('VELQUOR_RENDER')
  if value and value ~= '' then
    if is_file(value) then return absolute(value) end
    note('velquor: VELQUOR_RENDER=' .. value .. ' is not a program')
  end
  if PANDOC_SCRIPT_FILE then
    local dir = absolute(PANDOC_SCRIPT_FILE):match('^(.*)/[^/]*$')
    local beside = dir .. '/../../../bin/velquor-render'
    if is_file(beside) then return beside end
  end
  for dir in (os.getenv('PATH') or ''):gmatch('[^:]+') do
    if is_file(dir .. '/velquor-render') then return absolute(dir .. '/velquor-render') end
  end
  return nil
end

-- Where each diagram was written: pandoc's Lua API gives blocks no source position, so the
-- fences are found again in the input files, in order; commonmark_x+sourcepos positions serve
-- where that fails.
local fences = nil
local function scan_inputs()
  fences = {}
  for _, file in ipairs(PANDOC_STATE.input_files) do
    local text = file ~= '-' and read_all(file)
    if text then
      local lines = {}
      for line in (text:gsub('\r\n', '\n') .. '\n'):gmatch('([^\n]*)\n') do lines[#lines + 1] = line end
      local i = 1
      while i <= #lines do
        local indent, fence, info = lines[i]:match('^( *)([`~][`~][`~]+)(.*)$')
        if fence and fence:match('^' .. fence:sub(1, 1) .. '+$') and info:match('%f[%w%-_]velquor%f[^%w%-_]') then
          local body, j = {}, i + 1
          while j <= #lines do
            local close = lines[j]:match('^ *([`~]+) *$')
            if close and close:sub(1, 1) == fence:sub(1, 1) and #close >= #fence then break end
            body[#body + 1] = lines[j]:sub(1, #indent):match('^ *$') and lines[j]:sub(#indent + 1) or lines[j]
            j = j + 1
          end
          fences[#fences + 1] = { file = file, line = i + 1, text = table.concat(body, '\n') }
          i = j
        end
        i = i + 1
      end
    end
  end
end

-- The fence comes first: in pandoc 2.17 a block inside a list item carries the item's position.
local next_fence = 1
local function locate(block)
  if not fences then scan_inputs() end
  for k = next_fence, #fences do
    if fences[k].text == block.text then
      next_fence = k + 1
      return fences[k].file, fences[k].line
    end
  end
  local file, line = (block.attributes['data-pos'] or ''):match('^(.*)@(%d+):')
  if file then return file, tonumber(line) + 1 end
  return nil
end

local diagrams = {}
local function collect(block)
  if not block.classes:includes('velquor') then return nil end
  local file, line = locate(block)
  local bytes, bad = encode_document(block.text)
  local d = {
    block = block, file = file, line = line, bytes = bytes, index = #diagrams + 1,
    format = picture_format(block.attributes),
    options = { '--scale', block.attributes['metrics'] == 'export' and '2' or '1' },
    settings = block.attributes['settings'],
  }
  local metrics = block.attributes['metrics']
  if metrics and metrics ~= 'screen' and metrics ~= 'export' then
    d.problem = 'unknown metrics "' .. metrics .. '" (use screen or export)'
  end
  for _, flag in ipairs({ 'no-ruler', 'no-letters' }) do
    local v = block.attributes[flag]
    if block.classes:includes(flag) or (v and v ~= 'false' and v ~= 'no') then
      d.options[#d.options + 1] = '--' .. flag
    end
  end
  if bad then
    d.encoding = string.format('U+%04X cannot be written in Windows-1252; drawn as "?"', bad)
  end
  d.alt_source = block.text
  -- file= names a document relative to the input file, in place of the block's text.
  local source = block.attributes['file']
  if source and block.text:match('%S') then
    d.problem = 'give file= or the diagram text, not both'
  elseif source then
    local input = PANDOC_STATE.input_files[1]
    local dir = input and input ~= '-' and input:match('^(.*/)') or ''
    local path = source:sub(1, 1) == '/' and source or dir .. source
    local bytes = read_all(path)
    if not bytes then
      d.problem = 'cannot read ' .. path
    else
      d.bytes, d.file, d.line, d.encoding = bytes, path, 1, nil
      d.alt_source = decode_document(bytes)
    end
  end
  diagrams[#diagrams + 1] = d
  return nil
end

local warned = false
-- FILE:LINE:COL as compilers write it where the diagram's place is known.
local function report(d, kind, line, col, text)
  warned = warned or kind == 'warning'
  local where
  if d.file and line then
    where = string.format('%s:%d:%s', d.file, d.line + line - 1, col and (col .. ':') or '')
  elseif d.file then
    where = string.format('%s:%d:', d.file, d.line)
  else
    local input = PANDOC_STATE.input_files[1] or '-'
    where = string.format('%s: velquor block %d%s:', input, d.index,
      line and string.format(', line %d%s', line, col and (', column ' .. col) or '') or '')
  end
  note(where .. ' ' .. kind .. ': ' .. text)
end

local function run(exe, args, dir)
  -- pandoc.pipe shows nothing of standard error; the shell folds it into the output and keeps
  -- the exit status, so a failing batch still reports its warnings.
  local script = 'cd "$1" || exit 1; shift; "$@" 2>&1; echo "velquor-exit=$?"'
  local ok, out = pcall(pandoc.pipe, 'sh', { '-c', script, 'sh', dir or '.', exe, table.unpack(args) }, '')
  if not ok then return nil, tostring(out) end
  local status = tonumber(out:match('velquor%-exit=(%d+)\n?$'))
  return out:gsub('velquor%-exit=%d+\n?$', ''), status
end

local function render_all(cache, exe, version, default_bindings)
  local groups, order, queued = {}, {}, {}
  for _, d in ipairs(diagrams) do
    local bindings = default_bindings
    if d.settings then
      d.settings = absolute(d.settings)
      bindings = read_all(d.settings)
      if not bindings then
        d.problem = 'cannot read settings ' .. d.settings
      end
    end
    if not d.problem then
      local options = { '--format', d.format, table.unpack(d.options) }
      -- SOURCE_DATE_EPOCH dates a PDF, so it is part of that picture's name.
      local epoch = os.getenv('SOURCE_DATE_EPOCH')
      local key_options = { table.unpack(options) }
      if d.format == 'pdf' and epoch and epoch ~= '' then key_options[#key_options + 1] = 'SOURCE_DATE_EPOCH=' .. epoch end
      d.hash = cache_key(version, key_options, bindings, d.bytes)
      d.picture = cache .. '/' .. d.hash .. '.' .. d.format
      d.notes = cache .. '/' .. d.hash .. '.warnings'
      -- A picture enters the folder only after its warnings (if any), so a rebuild that takes
      -- it from there repeats them.
      if not is_file(d.picture) and not queued[d.hash] then
        queued[d.hash] = true
        local args = { table.unpack(options) }
        if d.settings then
          args[#args + 1] = '--settings'
          args[#args + 1] = d.settings
        end
        local key = table.concat(args, '\0')
        if not groups[key] then
          groups[key] = { args = args, members = {} }
          order[#order + 1] = key
        end
        table.insert(groups[key].members, d)
      end
    end
  end
  if #order == 0 then return end
  -- The documents of this build lie in a folder of their own, so that parallel builds sharing
  -- the folder never take away each other's inputs.
  pandoc.system.with_temporary_directory(cache, 'run', function(run_dir)
    local inputs = run_dir:match('([^/]+)/*$')
    for _, key in ipairs(order) do
      local group = groups[key]
      local args, by_input = { '--out-dir', inputs, table.unpack(group.args) }, {}
      for _, d in ipairs(group.members) do
        local input = inputs .. '/' .. d.hash .. '.vqd'
        write_atomically(cache .. '/' .. input, d.bytes, run_dir)
        args[#args + 1] = input
        by_input[input] = { d = d, warnings = {} }
      end
      local out = run(exe, args, cache) or ''
      for line in out:gmatch('[^\n]+') do
        local input, l, c, text = line:match('^(.-%.vqd):(%d+):(%d+): warning: (.*)$')
        local failed_input, message = line:match('^velquor%-render: (.-%.vqd): (.*)$')
        if input and by_input[input] then
          table.insert(by_input[input].warnings, l .. ':' .. c .. ': ' .. text)
        elseif failed_input and by_input[failed_input] then
          -- Named by where the author wrote it, not by the cache's file.
          by_input[failed_input].failed = message:gsub(failed_input:gsub('%p', '%%%0'), 'the diagram')
        else
          note('velquor: ' .. line)
        end
      end
      for input, entry in pairs(by_input) do
        local drawn = cache .. '/' .. input:gsub('%.vqd$', '.' .. entry.d.format)
        if entry.failed or not is_file(drawn) then
          entry.d.problem = entry.failed or 'velquor-render wrote no picture'
        else
          if #entry.warnings > 0 then
            write_atomically(entry.d.notes, table.concat(entry.warnings, '\n') .. '\n', run_dir)
          end
          assert(os.rename(drawn, entry.d.picture))
        end
      end
    end
  end)
end

-- The version and default bindings, asked once per program: kept under a key of the program's
-- file and of the Velquor.ini beside it (Lua has no stat, a small shell has), so an unchanged
-- rebuild starts no velquor-render.
local function describe_renderer(exe, cache)
  local script = 'r=$(readlink -f "$1") || exit 1; stat -L -c "%n %i %s %Y" "$r" "${r%/*}/Velquor.ini" 2>/dev/null; true'
  local ok, stamp = pcall(pandoc.pipe, 'sh', { '-c', script, 'sh', exe }, '')
  local record = ok and stamp ~= '' and (cache .. '/renderer-' .. pandoc.utils.sha1(stamp))
  local text = record and read_all(record)
  local version, bindings = (text or ''):match('^([^\n]*)\n(.*)$')
  if version then return version, bindings end
  local ok1, out = pcall(pandoc.pipe, exe, { '--version' }, '')
  local ok2, symbols = pcall(pandoc.pipe, exe, { '--print-symbols' }, '')
  if not (ok1 and ok2) then return nil end
  version = out:gsub('%s+$', '')
  if record then
    pandoc.system.with_temporary_directory(cache, 'probe', function(dir)
      write_atomically(record, version .. '\n' .. symbols, dir)
    end)
  end
  return version, symbols
end

local function image_for(d)
  local block = d.block
  local attributes = {}
  for k, v in pairs(block.attributes) do
    if k == 'width' or k == 'height' then attributes[k] = v end
  end
  local caption = block.attributes['caption']
  local alt = block.attributes['alt'] or alt_text(d.alt_source)
  local description, title
  if caption then
    description = pandoc.read(caption, 'markdown').blocks[1]
    description = description and description.content or { pandoc.Str(caption) }
    title = 'fig:'
  else
    description = { pandoc.Str(alt) }
    title = ''
  end
  local image = pandoc.Image(description, d.picture, title, pandoc.Attr(block.identifier, {}, attributes))
  if caption then image.attributes['alt'] = alt end
  return pandoc.Para({ image })
end

local function render_document(doc)
  if #diagrams == 0 then return nil end
  local exe = find_renderer()
  local cache = os.getenv('VELQUOR_CACHE_DIR')
  if not cache or cache == '' then
    cache = doc.meta['velquor-dir'] and pandoc.utils.stringify(doc.meta['velquor-dir']) or 'velquor-images'
  end
  if not os.rename(cache, cache) then pandoc.pipe('mkdir', { '-p', cache }, '') end
  if not exe then
    for _, d in ipairs(diagrams) do
      d.problem = d.problem or 'velquor-render not found: put it on PATH or set VELQUOR_RENDER'
    end
  else
    local version, bindings = describe_renderer(exe, cache)
    if not version then
      for _, d in ipairs(diagrams) do d.problem = d.problem or (exe .. ' does not run') end
    else
      render_all(cache, exe, version, bindings)
    end
  end
  for _, d in ipairs(diagrams) do
    if d.encoding then report(d, 'warning', 1, nil, d.encoding) end
    if d.problem then
      report(d, 'error', nil, nil, d.problem)
    else
      for l, c, text in (read_all(d.notes) or ''):gmatch('(%d+):(%d+): ([^\n]*)') do
        report(d, 'warning', tonumber(l), c, text)
      end
    end
  end
  return nil
end

local placed = 0
local function replace(block)
  if not block.classes:includes('velquor') then return nil end
  placed = placed + 1
  local d = diagrams[placed]
  -- A diagram without a picture stays as its source, so nothing of the document is lost.
  if not d or d.problem then return nil end
  return image_for(d)
end

local function finish()
  local fatal = os.getenv('VELQUOR_FATAL_WARNINGS')
  if warned and fatal and fatal ~= '' and fatal ~= '0' then
    error('velquor: warnings are fatal (VELQUOR_FATAL_WARNINGS)', 0)
  end
  for _, d in ipairs(diagrams) do
    if d.problem and fatal and fatal ~= '' and fatal ~= '0' then
      error('velquor: a diagram was not rendered', 0)
    end
  end
  return nil
end

return {
  { CodeBlock = collect },
  { Pandoc = render_document },
  { CodeBlock = replace },
  { Pandoc = finish },
}
