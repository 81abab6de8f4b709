-- Velquor timing diagrams in pandoc: code blocks of class "velquor" become pictures.
--
--   pandoc --lua-filter /usr/share/velquor/pandoc/velquor.lua manual.md -o manual.html
--
--   ```{.velquor metrics=export caption="Bus cycle"}
--   CLK=~~__~~__
--   ```
--
-- The whole document is read first, then every diagram is described (velquor-render --describe:
-- the picture's key, alternative text, size and warnings) and the missing pictures drawn, each in
-- one velquor-render run per option set, into a folder of pictures named by that key, a hash of
-- everything that decides their bytes: an unchanged diagram is never drawn again and two clean
-- builds give the same files.
-- HTML gets SVG, LaTeX PDF, every other format PNG.
--
-- Environment: VELQUOR_RENDER (the program; else beside this filter in an installed tree, else
-- PATH), VELQUOR_CACHE_DIR (the picture folder, else "velquor-images" or metadata velquor-dir),
-- VELQUOR_FATAL_WARNINGS=1 (stop the build after all pictures are written, if any warned),
-- VELQUOR_ALLOWED_DIRS (folders, separated by colons, that diagrams and settings may be read
-- from besides the working folder, the resource path and the input files' folders; not with
-- --sandbox, which keeps every read in the working folder).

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

-- The one JSON value of a line velquor-render writes; nil for any other line.
local function json_value(text)
  local pos = 1
  local value
  local function space() pos = text:find('[^ \t\r\n]', pos) or #text + 1 end
  local escapes = { b = '\b', f = '\f', n = '\n', r = '\r', t = '\t', ['"'] = '"', ['\\'] = '\\', ['/'] = '/' }
  local function str()
    local out = {}
    pos = pos + 1
    while true do
      local stop = text:find('["\\]', pos)
      if not stop then error('unterminated string') end
      out[#out + 1] = text:sub(pos, stop - 1)
      if text:sub(stop, stop) == '"' then pos = stop + 1; return table.concat(out) end
      local e = text:sub(stop + 1, stop + 1)
      if e == 'u' then
        local cp = tonumber(text:sub(stop + 2, stop + 5), 16) or error('bad escape')
        pos = stop + 6
        if cp >= 0xd800 and cp < 0xdc00 and text:sub(pos, pos + 1) == '\\u' then
          local low = tonumber(text:sub(pos + 2, pos + 5), 16) or error('bad escape')
          cp = 0x10000 + (cp - 0xd800) * 0x400 + (low - 0xdc00)
          pos = pos + 6
        end
        out[#out + 1] = utf8.char(cp)
      else
        out[#out + 1] = escapes[e] or error('bad escape')
        pos = stop + 2
      end
    end
  end
  function value()
    space()
    local c = text:sub(pos, pos)
    if c == '{' or c == '[' then
      local object, close, result, n = c == '{', c == '{' and '}' or ']', {}, 0
      pos = pos + 1
      space()
      if text:sub(pos, pos) == close then pos = pos + 1; return result end
      while true do
        local key
        if object then
          space()
          key = text:sub(pos, pos) == '"' and str() or error('key expected')
          space()
          if text:sub(pos, pos) ~= ':' then error(': expected') end
          pos = pos + 1
        end
        local v = value()
        if object then result[key] = v else n = n + 1; result[n] = v end
        space()
        local sep = text:sub(pos, pos)
        pos = pos + 1
        if sep == close then return result end
        if sep ~= ',' then error(', expected') end
      end
    elseif c == '"' then
      return str()
    end
    for word, v in pairs({ ['true'] = true, ['false'] = false, ['null'] = false }) do
      if text:sub(pos, pos + #word - 1) == word then pos = pos + #word; return v end
    end
    local number = text:match('^-?%d+%.?%d*[eE]?[-+]?%d*', pos)
    if not number or number == '' then error('value expected') end
    pos = pos + #number
    return tonumber(number)
  end
  local ok, result = pcall(value)
  return ok and type(result) == 'table' and result or nil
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
  -- velquor-render makes the document of the text: Windows-1252, cut into lines as a file is.
  local d = {
    block = block, file = file, line = line, text = block.text, index = #diagrams + 1,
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

-- Each diagram of group n as an input file in dir: n-i.txt for a block's text (given with
-- --text), n-i.vqd for a document file's bytes. Returns the arguments naming them and
-- {input = diagram}.
local function write_inputs(cache, dir, n, group, run_dir)
  local args, by_input = {}, {}
  for i, d in ipairs(group) do
    local input = dir .. '/' .. n .. '-' .. i .. (d.bytes and '.vqd' or '.txt')
    write_atomically(cache .. '/' .. input, d.bytes or d.text, run_dir)
    if not d.bytes then args[#args + 1] = '--text' end
    args[#args + 1] = input
    by_input[input] = d
  end
  return args, by_input
end

-- Each diagram's key, alternative text, size and warnings, or what stops it being drawn.
local function describe(cache, exe, common, inputs, by_input)
  local args = { '--describe', table.unpack(common) }
  table.move(inputs, 1, #inputs, #args + 1, args)
  local out = run(exe, args, cache) or ''
  local said = {}
  for line in out:gmatch('[^\n]+') do
    local info = json_value(line)
    local d = info and by_input[info.input]
    if d and info.error then
      d.problem = 'diagram not drawn: ' .. info.error.text .. ' [' .. tostring(info.error.code) .. ']'
      d.problem_at = info.error.line and { info.error.line, info.error.column }
    elseif d then
      d.hash, d.alt, d.size, d.warnings = info.key, info.alt, { info.width, info.height }, info.warnings
      d.picture = cache .. '/' .. d.hash .. '.' .. d.format
      d.notes = d.picture .. '.sha1'
    else
      said[#said + 1] = line
    end
  end
  for _, d in pairs(by_input) do
    if not d.hash and not d.problem then
      d.problem = #said > 0 and table.concat(said, '\n') or 'velquor-render described no picture'
    end
  end
end

-- The pictures the folder lacks, of one option set, in one run; a picture enters the folder after
-- its record, the SHA-1 of its bytes.
local function draw(cache, exe, common, dir, by_input, run_dir)
  local queued, todo = {}, {}
  for input, d in pairs(by_input) do
    if d.hash and not kept(d) and (not queued[d.hash] or input < queued[d.hash]) then queued[d.hash] = input end
  end
  for _, input in pairs(queued) do todo[#todo + 1] = input end
  if #todo == 0 then return end
  table.sort(todo)
  local args = { '--out-dir', dir, '--report', 'json', table.unpack(common) }
  for _, input in ipairs(todo) do
    if not by_input[input].bytes then args[#args + 1] = '--text' end
    args[#args + 1] = input
  end
  local out = run(exe, args, cache) or ''
  local failed = {}
  for line in out:gmatch('[^\n]+') do
    local record = json_value(line)
    if record and record.type == 'error' and record.input and by_input[record.input] then
      -- Named by where the author wrote it, not by the file of this run.
      failed[record.input] = 'diagram not drawn: ' .. record.text:gsub(record.input:gsub('%p', '%%%0'), 'the diagram')
          .. ' [' .. tostring(record.code) .. ']'
    elseif not record then
      note('velquor: ' .. line)
    end
  end
  for _, input in ipairs(todo) do
    local d = by_input[input]
    local drawn = cache .. '/' .. input:gsub('%.%a+$', '.' .. d.format)
    if failed[input] or not is_file(drawn) then
      -- Every diagram of that picture goes without it.
      for _, other in pairs(by_input) do
        if other.hash == d.hash then other.problem = failed[input] or 'velquor-render wrote no picture' end
      end
    else
      write_atomically(d.notes, 'sha1 ' .. pandoc.utils.sha1(read_all(drawn) or '') .. '\n', run_dir)
      assert(os.rename(drawn, d.picture))
    end
  end
end

local function render_all(cache, exe)
  local groups, order = {}, {}
  for _, d in ipairs(diagrams) do
    if not d.problem then
      local common = { '--format', d.format, table.unpack(d.options) }
      if d.format == 'svg' and d.scheme == 'auto' then
        common[#common + 1] = '--scheme'
        common[#common + 1] = 'auto'
      end
      if d.settings then
        common[#common + 1] = '--settings'
        common[#common + 1] = d.settings
      end
      local key = table.concat(common, '\0')
      if not groups[key] then
        groups[key] = { common = common, members = {} }
        order[#order + 1] = key
      end
      table.insert(groups[key].members, d)
    end
  end
  if #order == 0 then return end
  -- The documents of this build lie in a folder of their own, so that parallel builds sharing
  -- the folder never take away each other's inputs.
  pandoc.system.with_temporary_directory(cache, 'run', function(run_dir)
    local inputs = run_dir:match('([^/]+)/*$')
    for n, key in ipairs(order) do
      local group = groups[key]
      local args, by_input = write_inputs(cache, inputs, n, group.members, run_dir)
      describe(cache, exe, group.common, args, by_input)
      draw(cache, exe, group.common, inputs, by_input, run_dir)
    end
  end)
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
  if html and not attributes.width and not attributes.height and d.size then
    attributes.width = tostring(math.floor(d.size[1] * d.zoom + 0.5))
    attributes.height = tostring(math.floor(d.size[2] * d.zoom + 0.5))
  end
  if html then attributes.style = 'max-width:none' end
  local caption = block.attributes['caption']
  local alt = block.attributes['alt'] or d.alt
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
        s.d.bytes, s.d.file, s.d.line = bytes, s.d.source, 1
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
      local notes = picture .. '.sha1'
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
    render_all(cache, exe)
    forget_pictures(cache)
  end
  for _, d in ipairs(diagrams) do
    if d.format_note then report(d, 'warning', nil, nil, d.format_note) end
    for _, w in ipairs(d.warnings or {}) do
      report(d, 'warning', w.line, w.column, w.text .. ' [' .. tostring(w.code) .. ']')
    end
    if d.problem then
      local at = d.problem_at or {}
      report(d, 'error', at[1], at[2], d.problem)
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
