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
-- VELQUOR_FATAL_WARNINGS=1 (stop the build after all pictures are written, if any warned),
-- VELQUOR_ALLOWED_DIRS (folders, separated by colons, that diagrams and settings may be read
-- from besides the working folder, the resource path and the input files' folders; not with
-- --sandbox, which keeps every read in the working folder).

local CACHE_FORMAT = 'velquor-cache 1'
local ZOOM = 1.5 -- 11 px diagram text beside 16 px body text
local MANIFEST = '.velquor-pictures'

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
    d.source = source:sub(1, 1) == '/' and source or dir .. source
  end
  local zoom = block.attributes['zoom']
  if zoom then
    d.zoom = tonumber(zoom)
    if not d.zoom or d.zoom <= 0 or d.zoom > 16 then
      d.problem = 'zoom is a positive number up to 16, not "' .. zoom .. '"'
    end
  end
  d.scheme = block.attributes['scheme']
  if d.scheme and d.scheme ~= 'light' and d.scheme ~= 'auto' then
    d.problem = 'unknown scheme "' .. d.scheme .. '" (use light or auto)'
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

-- A picture is taken from the folder only while its bytes are the ones its record names.
local function kept(d)
  local record = read_all(d.notes)
  local bytes = record and read_all(d.picture)
  return bytes and record:match('^sha1 (%x+)\n') == pandoc.utils.sha1(bytes)
end

local function render_all(cache, exe, version, default_bindings)
  local groups, order, queued = {}, {}, {}
  for _, d in ipairs(diagrams) do
    local bindings = default_bindings
    if d.settings and not d.problem then
      bindings = read_all(d.settings)
      if not bindings then
        d.problem = 'cannot read settings ' .. d.settings
      end
    end
    if not d.problem then
      local options = { '--format', d.format, table.unpack(d.options) }
      if d.format == 'svg' and d.scheme == 'auto' then
        options[#options + 1] = '--scheme'
        options[#options + 1] = 'auto'
      end
      -- SOURCE_DATE_EPOCH dates a PDF, so it is part of that picture's name.
      local epoch = os.getenv('SOURCE_DATE_EPOCH')
      local key_options = { table.unpack(options) }
      if d.format == 'pdf' and epoch and epoch ~= '' then key_options[#key_options + 1] = 'SOURCE_DATE_EPOCH=' .. epoch end
      d.hash = cache_key(version, key_options, bindings, d.bytes)
      d.picture = cache .. '/' .. d.hash .. '.' .. d.format
      d.notes = cache .. '/' .. d.hash .. '.warnings'
      -- A picture enters the folder only after its warnings (if any), so a rebuild that takes
      -- it from there repeats them.
      if not kept(d) and not queued[d.hash] then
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
          local record = 'sha1 ' .. pandoc.utils.sha1(read_all(drawn) or '') .. '\n'
          if #entry.warnings > 0 then record = record .. table.concat(entry.warnings, '\n') .. '\n' end
          write_atomically(entry.d.notes, record, run_dir)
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

local function svg_size(path)
  local head = (read_all(path) or ''):sub(1, 4096)
  local tag = head:match('<svg%s[^>]*>') or ''
  local w, h = tag:match('%swidth="([%d.]+)'), tag:match('%sheight="([%d.]+)')
  if w and h then return tonumber(w), tonumber(h) end
  return nil
end

local function is_html()
  return picture_format({}) == 'svg'
end

local function image_for(d)
  local block = d.block
  local attributes = {}
  for k, v in pairs(block.attributes) do
    if k == 'width' or k == 'height' then attributes[k] = v end
  end
  local html = is_html() and d.format == 'svg'
  -- Text the size of the page's, and a wide diagram scrolls sideways rather than shrinks.
  if html and not attributes.width and not attributes.height then
    local w, h = svg_size(d.picture)
    if w then
      attributes.width = tostring(math.floor(w * d.zoom + 0.5))
      attributes.height = tostring(math.floor(h * d.zoom + 0.5))
    end
  end
  if html then attributes.style = 'max-width:none' end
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
  if not html then return pandoc.Para({ image }) end
  return pandoc.Div({ pandoc.Para({ image }) }, pandoc.Attr('', { 'velquor-scroll' }, { style = 'overflow-x:auto' }))
end

-- pandoc tells a filter nothing of --sandbox; its command line does.
local function sandboxed()
  local f = io.open('/proc/self/cmdline', 'rb')
  if not f then return true end
  local line = f:read('a') .. '\0'
  f:close()
  for arg in line:gmatch('([^%z]*)%z') do
    if arg == '--sandbox' or arg == '--sandbox=true' then return true end
  end
  return false
end

-- The real paths of paths (links resolved, missing parts kept), one call for all of them.
local function real_paths(paths)
  if #paths == 0 then return {} end
  local ok, out = pcall(pandoc.pipe, 'realpath', { '-m', '--', table.unpack(paths) }, '')
  local found = {}
  if ok then for line in out:gmatch('[^\n]+') do found[#found + 1] = line end end
  if #found ~= #paths then return nil end
  return found
end

local function inside(real, roots)
  for _, root in ipairs(roots) do
    if real == root or real:sub(1, #root + 1) == (root:sub(-1) == '/' and root or root .. '/') then return true end
  end
  return false
end

-- Diagram files and settings are read from the working folder, the resource path, the input
-- files' folders and VELQUOR_ALLOWED_DIRS; under --sandbox from the working folder alone. The
-- picture folder metadata names stays in the working folder.
local function confine(doc_dir, sandbox)
  local cwd = pandoc.system.get_working_directory()
  local wanted, rule = { cwd }, 'the working folder (' .. cwd .. ')'
  if not sandbox then
    rule = 'the working folder, the resource path and the input files\' folders'
    for _, dir in ipairs(PANDOC_STATE.resource_path or {}) do wanted[#wanted + 1] = absolute(dir) end
    for _, file in ipairs(PANDOC_STATE.input_files) do
      if file ~= '-' then wanted[#wanted + 1] = absolute(file:match('^(.*)/[^/]*$') or '.') end
    end
    for dir in (os.getenv('VELQUOR_ALLOWED_DIRS') or ''):gmatch('[^:]+') do wanted[#wanted + 1] = absolute(dir) end
  end
  local roots_at = #wanted
  local subjects = {}
  for _, d in ipairs(diagrams) do
    if d.source and not d.problem then
      wanted[#wanted + 1] = absolute(d.source)
      subjects[#subjects + 1] = { d = d, field = 'source', written = d.block.attributes['file'] }
    end
    if d.settings and not d.problem then
      wanted[#wanted + 1] = absolute(d.settings)
      subjects[#subjects + 1] = { d = d, field = 'settings', written = d.settings }
    end
  end
  if doc_dir then wanted[#wanted + 1] = absolute(doc_dir) end
  local real = real_paths(wanted)
  if not real then
    for _, s in ipairs(subjects) do s.d.problem = 'cannot resolve ' .. s.written end
    return nil, 'cannot resolve velquor-dir'
  end
  local roots = { table.unpack(real, 1, roots_at) }
  for i, s in ipairs(subjects) do
    local path = real[roots_at + i]
    if not inside(path, roots) then
      s.d.problem = s.written .. ' is outside ' .. rule .. (sandbox and '' or '; add its folder to VELQUOR_ALLOWED_DIRS to use it')
    elseif s.field == 'settings' then
      s.d.settings = path
    else
      local bytes = read_all(path)
      if not bytes then
        s.d.problem = 'cannot read ' .. s.d.source
      else
        s.d.bytes, s.d.file, s.d.line, s.d.encoding = bytes, s.d.source, 1, nil
        s.d.alt_source = decode_document(bytes)
      end
    end
  end
  if doc_dir and not inside(real[#real], { real[1] }) then
    return nil, 'velquor-dir ' .. doc_dir .. ' is outside the working folder (' .. real[1] .. ')'
  end
  return true
end

-- The folder is published as it is: refused unless this user owns it and no one else may write.
local function own_folder(dir)
  local script = 'mkdir -p -m 755 -- "$1" && stat -L -c "%u %a" -- "$1" && id -u'
  local ok, out = pcall(pandoc.pipe, 'sh', { '-c', script, 'sh', dir }, '')
  if not ok then return 'cannot make the picture folder ' .. dir end
  local uid, mode, me = out:match('^(%d+) (%d+)\n(%d+)')
  local m = tonumber(mode or '', 8)
  if not m or uid ~= me or (m // 8) % 8 & 2 ~= 0 or m % 8 & 2 ~= 0 then
    return 'picture folder ' .. dir .. ' is not yours alone (owner uid ' .. (uid or '?') .. ', mode ' .. (mode or '?')
        .. '); use a folder that you own and only you can write to'
  end
  return nil
end

-- Takes away the pictures this build's input and format used before and no build uses now:
-- only names the folder's manifest lists, and only while they hold the bytes drawn.
local function forget_pictures(cache)
  local key = table.concat(PANDOC_STATE.input_files, ' ') .. ' ' .. FORMAT
  local now, entries, order = {}, {}, {}
  for _, d in ipairs(diagrams) do
    if d.picture and not d.problem then now[d.picture:match('[^/]*$')] = true end
  end
  for line in (read_all(cache .. '/' .. MANIFEST) or ''):gmatch('[^\n]+') do
    local k, name = line:match('^(.*)\t([^\t/]+)$')
    if k then
      if not entries[k] then entries[k] = {}; order[#order + 1] = k end
      entries[k][name] = true
    end
  end
  local old = entries[key] or {}
  if not entries[key] then order[#order + 1] = key end
  entries[key] = now
  local used = {}
  for _, names in pairs(entries) do for name in pairs(names) do used[name] = true end end
  for name in pairs(old) do
    if not used[name] then
      local picture = cache .. '/' .. name
      local notes = picture:gsub('%.%w+$', '.warnings')
      -- A picture's name holds its format, so its record is its alone.
      if kept({ picture = picture, notes = notes }) then
        os.remove(picture)
        os.remove(notes)
      end
    end
  end
  table.sort(order)
  local lines = {}
  for _, k in ipairs(order) do
    local names = {}
    for name in pairs(entries[k]) do names[#names + 1] = name end
    table.sort(names)
    for _, name in ipairs(names) do lines[#lines + 1] = k .. '\t' .. name .. '\n' end
  end
  pandoc.system.with_temporary_directory(cache, 'list', function(dir)
    write_atomically(cache .. '/' .. MANIFEST, table.concat(lines), dir)
  end)
end

local function render_document(doc)
  if #diagrams == 0 then return nil end
  local exe = find_renderer()
  local cache, from_document = os.getenv('VELQUOR_CACHE_DIR'), nil
  if not cache or cache == '' then
    from_document = doc.meta['velquor-dir'] and pandoc.utils.stringify(doc.meta['velquor-dir'])
    cache = from_document or 'velquor-images'
  end
  local zoom = doc.meta['velquor-zoom'] and tonumber(pandoc.utils.stringify(doc.meta['velquor-zoom']))
  local scheme = doc.meta['velquor-scheme'] and pandoc.utils.stringify(doc.meta['velquor-scheme'])
  for _, d in ipairs(diagrams) do
    d.zoom = d.zoom or zoom or ZOOM
    d.scheme = d.scheme or scheme or 'light'
    if d.format == 'pdf' and is_html() then
      -- An <img> of a PDF shows nothing in a browser.
      d.format = 'svg'
      d.format_note = 'a PDF cannot be shown by an HTML page; drawn as svg'
    end
  end
  local ok, problem = confine(from_document, sandboxed())
  if ok then problem = own_folder(cache) end
  if problem then
    for _, d in ipairs(diagrams) do d.problem = d.problem or problem end
  elseif not exe then
    for _, d in ipairs(diagrams) do
      d.problem = d.problem or 'velquor-render not found: put it on PATH or set VELQUOR_RENDER'
    end
  else
    local version, bindings = describe_renderer(exe, cache)
    if not version then
      for _, d in ipairs(diagrams) do d.problem = d.problem or (exe .. ' does not run') end
    else
      render_all(cache, exe, version, bindings)
      forget_pictures(cache)
    end
  end
  for _, d in ipairs(diagrams) do
    if d.format_note then report(d, 'warning', nil, nil, d.format_note) end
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

-- The message alone, without the traceback an error() of a filter brings; 83 is pandoc's own
-- status for a failed filter.
local function stop(text)
  io.stderr:write(text, '\n')
  io.stderr:flush()
  os.exit(83)
end

local function finish()
  local fatal = os.getenv('VELQUOR_FATAL_WARNINGS')
  if not fatal or fatal == '' or fatal == '0' then return nil end
  if warned then stop('velquor: warnings are fatal (VELQUOR_FATAL_WARNINGS)') end
  for _, d in ipairs(diagrams) do
    if d.problem then stop('velquor: a diagram was not rendered') end
  end
  return nil
end

return {
  { CodeBlock = collect },
  { Pandoc = render_document },
  { CodeBlock = replace },
  { Pandoc = finish },
}
