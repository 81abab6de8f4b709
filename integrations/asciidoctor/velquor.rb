# Velquor timing diagrams in Asciidoctor and Asciidoctor PDF.
#
#   asciidoctor -r /usr/share/velquor/asciidoctor/velquor.rb manual.adoc
#
#   [velquor, target=bus-cycle, format=svg]
#   ----
#   CLK=~~__~~__
#   ----
#
#   velquor::waves/reset.vqd[]
#
# Blocks are only collected while the document is parsed; a tree processor then has every diagram
# of the document described (velquor-render --describe: the picture's key, alternative text, size
# and warnings) and the missing pictures drawn, each in one velquor-render run per option set,
# into a cache that outlives the build. The key names a picture by everything that decides its
# bytes, so an unchanged diagram is never drawn again and two clean builds give the same files.

require 'asciidoctor/extensions'
require 'digest/sha2'
require 'fileutils'
require 'json'
require 'open3'
require 'securerandom'
require 'tmpdir'

module Velquor
  module Asciidoctor
    FORMATS = %w[svg png pdf].freeze
    RENDER_ENV = 'VELQUOR_RENDER'
    CACHE_ENV = 'VELQUOR_CACHE_DIR'
    MAX_DOCUMENT_BYTES = 256 << 20 # as velquor-render reads them
    ZOOM = 1.5 # 11 px diagram text beside 16 px body text
    MANIFEST = '.velquor-pictures'
    # Wide diagrams scroll sideways rather than shrink to the column.
    STYLE = '<style>.imageblock.velquor>.content{overflow-x:auto}' \
            '.imageblock.velquor img{max-width:none!important}</style>'

    module_function

    # Writes a file whole or not at all: a temporary file made exclusively under a random name
    # beside it (never through a link planted there), renamed over path.
    def write_atomically(path, bytes)
      temp = File.join(File.dirname(path), ".velquor-#{SecureRandom.hex(8)}.tmp")
      File.open(temp, File::WRONLY | File::CREAT | File::EXCL | File::BINARY, 0o644) { |f| f.write(bytes) }
      File.rename(temp, path)
    rescue StandardError
      File.unlink(temp) if temp && File.exist?(temp)
      raise
    end

    # Makes the cache folder, refusing one that another user owns or others may write into: its
    # pictures are published as they are.
    def own_folder(path)
      FileUtils.mkdir_p(path, mode: 0o755)
      st = File.stat(path)
      return nil if st.directory? && st.uid == Process.euid && (st.mode & 0o022).zero?
      format('cache folder %<path>s is not yours alone (owner uid %<uid>d, mode %<mode>o); use a folder ' \
             'that you own and only you can write to', path: path, uid: st.uid, mode: st.mode & 0o7777)
    end

    # The real path of path when it lies inside one of roots (links resolved first), else nil.
    def inside(path, roots)
      real = File.realpath(path)
      roots.any? do |root|
        top = File.realpath(root)
        real == top || real.start_with?(top.end_with?('/') ? top : "#{top}/")
      rescue SystemCallError
        false
      end ? real : nil
    end

    # A document's files lie in its base folder, or in the folders a locked (command line or API)
    # velquor-allowed-dirs names, separated by colons.
    def allowed_roots(doc)
      extra = doc.attribute_locked?('velquor-allowed-dirs') ? doc.attr('velquor-allowed-dirs', '').to_s : ''
      [doc.base_dir] + extra.split(File::PATH_SEPARATOR).reject(&:empty?).map { |d| File.expand_path(d, doc.base_dir) }
    end

    # Resolves a file a diagram names: nil and the reason when it cannot be read from there.
    def confined_path(doc, target)
      dir = doc.attr('docdir').to_s
      path = File.expand_path(target, dir.empty? ? doc.base_dir : dir)
      real = inside(path, allowed_roots(doc))
      return [real, nil] if real
      [nil, "#{target} is outside the document's base folder (#{doc.base_dir}); pass its folder with " \
            '-a velquor-allowed-dirs=DIR to use it']
    rescue SystemCallError => e
      [nil, %(cannot read #{target}: #{e.message.sub(/ @ .*/, '')})]
    end

    def executable?(path)
      File.file?(path) && File.executable?(path)
    end

    def find_on_path(name)
      ENV.fetch('PATH', '').split(File::PATH_SEPARATOR).each do |dir|
        candidate = File.join(dir.empty? ? '.' : dir, name)
        return File.expand_path(candidate) if executable?(candidate)
      end
      nil
    end

    # One diagram waiting for its picture: where it was written, its bytes and how to draw it.
    # text: the block's lines as written (UTF-8), else bytes: the document file's.
    Diagram = Struct.new(:block, :cursor, :source_file, :line_offset, :text, :bytes, :format, :options,
                         :settings, :target_name, :key, :scheme, :zoom, :own_alt, :size, :warnings, :problem,
                         keyword_init: true)

    # The top document owns the list: nested documents (table cells) are parsed before it ends.
    def pending(document)
      document = document.parent_document while document.nested?
      document.instance_variable_get(:@velquor_pending) ||
        document.instance_variable_set(:@velquor_pending, [])
    end

    # The drawing options of one block, its own attributes first, then the document's defaults.
    def drawing_options(node, attrs)
      doc = node.document
      metrics = (attrs['metrics'] || doc.attr('velquor-metrics') || 'screen').to_s
      unless %w[screen export].include?(metrics)
        return [nil, %(unknown metrics "#{metrics}" (use screen or export))]
      end
      flag = lambda do |name|
        attrs.key?("#{name}-option") || attrs.key?(name) || doc.attr?("velquor-#{name}")
      end
      options = ['--scale', metrics == 'export' ? '2' : '1']
      options << '--no-ruler' if flag.call('no-ruler')
      options << '--no-letters' if flag.call('no-letters')
      [options, nil]
    end

    def scheme_and_zoom(node, attrs)
      doc = node.document
      scheme = (attrs['scheme'] || doc.attr('velquor-scheme') || 'light').to_s
      return [nil, nil, %(unknown scheme "#{scheme}" (use light or auto))] unless %w[light auto].include?(scheme)
      zoom = (attrs['zoom'] || doc.attr('velquor-zoom') || ZOOM).to_s
      unless /\A\d+(\.\d+)?\z/.match?(zoom) && zoom.to_f.positive? && zoom.to_f <= 16
        return [nil, nil, %(zoom is a positive number up to 16, not "#{zoom}")]
      end
      [scheme, zoom.to_f, nil]
    end

    # Asciidoctor prints these as "FILE: line N: TEXT" and counts them for --failure-level.
    def log(level, text, cursor = nil)
      message = cursor ? { text: "velquor: #{text}", source_location: cursor } : { text: "velquor: #{text}" }
      ::Asciidoctor::LoggerManager.logger.send(level, message.extend(::Asciidoctor::Logger::AutoFormattingMessage))
    end

    # Named as the author wrote it: relative to the document's folder where it lies inside.
    def cursor_for(doc, file, lineno)
      base = "#{doc.base_dir}/"
      path = file.start_with?(base) ? file[base.length..] : file
      ::Asciidoctor::Reader::Cursor.new(file, File.dirname(file), path, lineno)
    end

    # A diagram without a picture shows its source, so nothing of the document is lost.
    def source_block(processor, parent, text: nil, bytes: nil)
      text ||= bytes.dup.force_encoding('Windows-1252').encode('UTF-8', invalid: :replace, undef: :replace)
      processor.create_literal_block(parent, text.split(/\r\n|\r|\n/), {})
    end

    # A block or macro becomes an image now and gets its target once the tree is complete.
    def collect(processor, parent, cursor, attrs, source_file:, line_offset:, default_name:, text: nil, bytes: nil)
      doc = parent.document
      options, problem = drawing_options(parent, attrs)
      scheme, zoom, problem = scheme_and_zoom(parent, attrs) unless problem
      if problem
        log(:error, problem, cursor)
        return source_block(processor, parent, text: text, bytes: bytes)
      end
      if (settings = attrs['settings'] || doc.attr('velquor-settings'))
        settings, problem = confined_path(doc, settings)
        if problem
          log(:error, problem, cursor)
          return source_block(processor, parent, text: text, bytes: bytes)
        end
      end
      format = (attrs['format'] || doc.attr('velquor-format')).to_s.downcase
      format = nil if format.empty?
      if format && !FORMATS.include?(format)
        log(:warn, %(unknown format "#{format}", using the backend's), cursor)
        format = nil
      end
      image_attrs = attrs.reject do |k, _|
        k.is_a?(Integer) || %w[format cloaked-context metrics settings scheme zoom].include?(k)
      end
      image_attrs['target'] = 'velquor-pending'
      image_attrs['role'] = [image_attrs['role'], 'velquor'].compact.join(' ')
      block = processor.create_image_block(parent, image_attrs)
      pending(doc) << Diagram.new(block: block, cursor: cursor, source_file: source_file, line_offset: line_offset,
                                  text: text, bytes: bytes, format: format, options: options, settings: settings,
                                  scheme: scheme, zoom: zoom, own_alt: attrs.key?('alt'),
                                  target_name: attrs['target'] && !attrs['target'].empty? ? attrs['target'] : default_name)
      block
    end

    class BlockProcessor < ::Asciidoctor::Extensions::BlockProcessor
      use_dsl
      named :velquor
      on_contexts :listing, :literal
      positional_attributes 'target', 'format'

      def process(parent, reader, attrs)
        cursor = reader.cursor
        # velquor-render makes the document of it: Windows-1252, cut into lines as a file is.
        Asciidoctor.collect(self, parent, cursor, attrs, text: reader.lines.join("\n"), source_file: cursor.file,
                                                         line_offset: cursor.lineno - 1, default_name: nil)
      end
    end

    class BlockMacroProcessor < ::Asciidoctor::Extensions::BlockMacroProcessor
      use_dsl
      named :velquor

      def process(parent, target, attrs)
        doc = parent.document
        cursor = doc.reader.cursor_at_prev_line
        path, problem = Asciidoctor.confined_path(doc, target)
        if problem
          Asciidoctor.log(:error, problem, cursor)
          return create_paragraph(parent, "Unresolved diagram - velquor::#{target}[]", {})
        end
        begin
          if File.size(path) > MAX_DOCUMENT_BYTES
            Asciidoctor.log(:error, "#{target} is larger than #{MAX_DOCUMENT_BYTES >> 20} MiB, the most Velquor reads",
                            cursor)
            return create_paragraph(parent, "Unresolved diagram - velquor::#{target}[]", {})
          end
          bytes = File.binread(path)
        rescue SystemCallError => e
          Asciidoctor.log(:error, %(cannot read #{target}: #{e.message.sub(/ @ .*/, '')}), cursor)
          return create_paragraph(parent, "Unresolved diagram - velquor::#{target}[]", {})
        end
        Asciidoctor.collect(self, parent, cursor, attrs, bytes: bytes, source_file: path, line_offset: 0,
                                                         default_name: File.basename(target, '.*'))
      end
    end

    class TreeProcessor < ::Asciidoctor::Extensions::TreeProcessor

      def process(doc)
        diagrams = doc.instance_variable_get(:@velquor_pending) || []
        build = Build.new(doc, self)
        # A page whose diagrams are all gone still takes its pictures away.
        diagrams.empty? ? build.forget_pictures : build.run(diagrams)
        nil
      end
    end

    class DocinfoProcessor < ::Asciidoctor::Extensions::DocinfoProcessor
      use_dsl
      at_location :head

      def process(doc)
        doc.basebackend?('html') && doc.instance_variable_get(:@velquor_pending)&.any? ? STYLE : ''
      end
    end

    # Everything one document's diagrams share: the renderer, the cache and where pictures go.
    class Build

      def initialize(doc, processor)
        @doc = doc
        @processor = processor
        @pdf = doc.backend == 'pdf'
        @html = !@pdf && doc.basebackend?('html')
      end

      def run(diagrams)
        @renderer = find_renderer or return give_up(diagrams, 'velquor-render not found: put it on PATH, ' \
                                                              "set #{RENDER_ENV} or pass -a velquor-render=PROGRAM")
        @cache = cache_dir
        refused = Asciidoctor.own_folder(@cache) and return give_up(diagrams, refused)
        diagrams.each do |d|
          d.format ||= @pdf ? PDF_FORMAT : 'svg'
          if @pdf && d.format == 'pdf'
            warn_at d.cursor, "a PDF cannot be embedded by Asciidoctor PDF; drawn as #{PDF_FORMAT}"
            d.format = PDF_FORMAT
          elsif @html && d.format == 'pdf'
            # An <img> of a PDF shows nothing in a browser.
            warn_at d.cursor, 'a PDF cannot be shown by an HTML page; drawn as svg'
            d.format = 'svg'
          end
          d.options += ['--scheme', d.scheme] if d.format == 'svg' && d.scheme != 'light'
          d.options += ['--settings', d.settings] if d.settings
        end
        # The documents of this build lie in a folder of their own, so that parallel builds
        # sharing the cache never take away each other's inputs.
        Dir.mktmpdir('run-', @cache) do |run|
          groups = diagrams.group_by { |d| [d.format, d.options] }.values
          groups.each_with_index do |group, n|
            inputs = write_inputs(File.join(run, n.to_s), group)
            describe(inputs, group.first)
            render_missing(inputs.select { |_, d| d.key && !done?(d) }.uniq { |_, d| d.key }.to_h, group.first)
          end
        end
        diagrams.each { |d| place(d) }
        forget_pictures
      end

      # Takes away the pictures this page published before and no page uses now: only files
      # listed in the images folder's manifest, and only while they hold the bytes written.
      def forget_pictures
        return if @pdf
        dir = images_dir
        manifest_path = File.join(dir, MANIFEST)
        return unless File.file?(manifest_path) || @now
        manifest = begin
          JSON.parse(File.read(manifest_path))
        rescue StandardError
          {}
        end
        manifest = {} unless manifest.is_a?(Hash)
        page = page_key
        old = manifest[page].is_a?(Hash) ? manifest[page] : {}
        now = @now || {}
        if now.empty? then manifest.delete(page) else manifest[page] = now end
        used = manifest.values.select { |v| v.is_a?(Hash) }.flat_map(&:keys)
        old.each do |name, digest|
          next if now.key?(name) || used.include?(name) || name.include?('/')
          path = File.join(dir, name)
          next if File.symlink?(path) || !File.file?(path) || Digest::SHA256.file(path).hexdigest != digest
          File.unlink(path)
        end
        return if manifest.empty? && !File.exist?(manifest_path)
        Asciidoctor.write_atomically(manifest_path, JSON.pretty_generate(manifest.sort.to_h) + "\n")
      rescue SystemCallError => e
        Asciidoctor.log(:warn, "cannot update #{manifest_path}: #{e.message.sub(/ @ .*/, '')}")
      end

      # Asciidoctor PDF embeds SVG (through prawn-svg) and PNG, never PDF; the SVG keeps the
      # lines sharp at any zoom and draws its text with the PDF's own fonts.
      PDF_FORMAT = 'svg'

      private

      # The place of a line of the diagram's document in the file it was written in.
      def cursor_at(diagram, line)
        Asciidoctor.cursor_for(@doc, diagram.source_file, diagram.line_offset + line)
      end

      def warn_at(cursor, text)
        Asciidoctor.log(:warn, text, cursor)
      end

      def error_at(cursor, text)
        Asciidoctor.log(:error, text, cursor)
      end

      def give_up(diagrams, text)
        Asciidoctor.log(:error, text)
        diagrams.each { |d| fall_back(d) }
        nil
      end

      def fall_back(diagram)
        block = diagram.block
        parent = block.parent
        index = parent.blocks.index(block) or return
        parent.blocks[index] = Asciidoctor.source_block(@processor, parent, text: diagram.text, bytes: diagram.bytes)
      end

      # Only settings from the command line or the API may choose the program to run: a document
      # is outside input and must not pick what executes.
      def find_renderer
        if (value = @doc.attr('velquor-render'))
          return File.expand_path(value) if @doc.attribute_locked?('velquor-render') && Asciidoctor.executable?(value)
          Asciidoctor.log(:warn, @doc.attribute_locked?('velquor-render') ?
                        "velquor-render=#{value} is not a program" :
                        "velquor-render set inside the document is ignored; pass it with -a or #{RENDER_ENV}")
        end
        if (value = ENV[RENDER_ENV]) && !value.empty?
          return File.expand_path(value) if Asciidoctor.executable?(value)
          Asciidoctor.log(:warn, "#{RENDER_ENV}=#{value} is not a program")
        end
        beside = File.expand_path('../../../bin/velquor-render', __dir__)
        return beside if Asciidoctor.executable?(beside)
        Asciidoctor.find_on_path('velquor-render')
      end

      def cache_dir
        value = @doc.attr('velquor-cachedir') || ENV[CACHE_ENV]
        value = File.join('.asciidoctor', 'velquor') if value.nil? || value.empty?
        @doc.normalize_system_path(value, @doc.base_dir)
      end

      # Each diagram of one option set as an input file: N.txt for a block's text (given to
      # velquor-render with --text), N.vqd for a document file's bytes. Returns {input => diagram}.
      def write_inputs(dir, group)
        Dir.mkdir(dir)
        inputs = {}
        group.each_with_index do |d, i|
          path = File.join(dir, d.text ? "#{i}.txt" : "#{i}.vqd")
          File.binwrite(path, d.text || d.bytes)
          inputs[path] = d
        end
        inputs
      end

      def arguments(inputs)
        inputs.keys.flat_map { |path| path.end_with?('.txt') ? ['--text', path] : [path] }
      end

      # Each diagram's key, alternative text, size and warnings, or what stops it being drawn.
      def describe(inputs, first)
        out, err, = Open3.capture3(@renderer, '--describe', '--format', first.format, *first.options,
                                   *arguments(inputs), binmode: true)
        out.force_encoding('UTF-8').scrub.each_line(chomp: true) do |line|
          info = JSON.parse(line) rescue next
          d = inputs[info['input']] or next
          if (error = info['error'])
            place = error['line'] ? [error['line'], error['column']] : nil
            d.problem = ["diagram not drawn: #{error['text']}#{" [#{error['code']}]" if error['code']}", place]
          else
            d.key, d.size, d.warnings = info['key'], [info['width'], info['height']], info['warnings']
            d.block.set_attr('alt', info['alt']) unless d.own_alt
          end
        end
        problem = err.force_encoding('UTF-8').scrub.strip
        inputs.each_value do |d|
          d.problem ||= [problem.empty? ? 'velquor-render described no picture' : problem, nil] unless d.key
        end
      rescue SystemCallError => e
        inputs.each_value { |d| d.problem ||= ["cannot run #{@renderer}: #{e.message}", nil] }
      end

      def write_atomically(path, bytes)
        Asciidoctor.write_atomically(path, bytes)
      end

      def picture(diagram)
        File.join(@cache, "#{diagram.key}.#{diagram.format}")
      end

      def notes(diagram)
        File.join(@cache, "#{diagram.key}.sha256")
      end

      # A picture whose bytes are not the ones its record names is drawn again.
      def done?(diagram)
        record = File.binread(notes(diagram)).split("\n", 2)
        record[0] == "sha256 #{Digest::SHA256.file(picture(diagram)).hexdigest}"
      rescue SystemCallError
        false
      end

      # Draws the pictures the cache lacks, of one option set, in one run; a picture enters the
      # cache after its record, the SHA-256 of its bytes.
      def render_missing(inputs, first)
        return if inputs.empty?
        run = File.dirname(inputs.keys.first)
        stderr = ''
        begin
          _, stderr, = Open3.capture3(@renderer, '--out-dir', run, '--report', 'json', '--format', first.format,
                                      *first.options, *arguments(inputs), binmode: true)
        rescue SystemCallError => e
          stderr = "velquor-render: #{e.message}\n"
        end
        failed = {}
        stderr.force_encoding('UTF-8').scrub.each_line(chomp: true) do |line|
          record = begin
            JSON.parse(line)
          rescue JSON::ParserError
            nil
          end
          if record.is_a?(Hash) && record['type'] == 'error' && inputs[record['input']]
            # Named by what the author wrote, not by the file of this run.
            failed[record['input']] = "diagram not drawn: #{record['text'].gsub(record['input'], 'the diagram')} " \
                                      "[#{record['code']}]"
          elsif !record.is_a?(Hash) && !line.empty?
            Asciidoctor.log(:warn, line)
          end
        end
        inputs.each do |input, diagram|
          drawn = input.sub(/\.(txt|vqd)\z/, ".#{diagram.format}")
          if failed[input] || !File.file?(drawn)
            diagram.problem = [failed[input] || 'velquor-render wrote no picture', nil]
            next
          end
          write_atomically(notes(diagram), "sha256 #{Digest::SHA256.file(drawn).hexdigest}\n")
          File.rename(drawn, picture(diagram))
        end
      end

      # Reports the diagram's warnings at its own lines and points the image at its picture.
      def place(diagram)
        (diagram.warnings || []).each do |w|
          warn_at cursor_at(diagram, w['line']), "#{w['text']} (column #{w['column']}) [#{w['code']}]"
        end
        if diagram.problem
          text, at = diagram.problem
          at ? error_at(cursor_at(diagram, at[0]), text.sub(/ \[/, " (column #{at[1]}) [")) : error_at(diagram.cursor, text)
          return fall_back(diagram)
        end
        return fall_back(diagram) unless done?(diagram)
        diagram.block.set_attr('target', @pdf ? picture(diagram) : publish(diagram))
        size_for_html(diagram)
      end

      # Text the size of the page's: the <img> is the SVG's own size times the zoom, unless the
      # author gave a width or height.
      def size_for_html(diagram)
        block = diagram.block
        return unless @html && diagram.format == 'svg' && !block.attr?('width') && !block.attr?('height')
        size = diagram.size or return
        block.set_attr('width', (size[0] * diagram.zoom + 0.5).floor.to_s)
        block.set_attr('height', (size[1] * diagram.zoom + 0.5).floor.to_s)
      end

      # Where HTML pictures go: imagesoutdir, else imagesdir under the folder the page is written
      # to (given by -D or the API, never jailed into the document's folder), else beside it.
      def images_dir
        if (explicit = @doc.attr('imagesoutdir'))
          return File.expand_path(explicit, @doc.base_dir)
        end
        to_dir = @doc.options[:to_dir]
        File.expand_path(@doc.attr('imagesdir', '').to_s, to_dir ? File.expand_path(to_dir) : @doc.base_dir)
      end

      # The page as named from its base folder, so that two copies of a project build alike.
      def page_key
        file = @doc.attr('docfile').to_s
        return '-' if file.empty?
        file = File.expand_path(file, @doc.base_dir)
        base = "#{@doc.base_dir.chomp('/')}/"
        file.start_with?(base) ? file[base.length..] : file
      end

      # HTML refers to the picture beside the page; it is copied only when its bytes differ, so
      # an unchanged rebuild touches no file.
      def publish(diagram)
        out_dir = images_dir
        name = "#{diagram.target_name}.#{diagram.format}" if diagram.target_name
        # A target names a picture inside the images folder, never a path out of it.
        if name && !File.expand_path(name, out_dir).start_with?("#{out_dir}/")
          warn_at diagram.cursor, "target #{diagram.target_name} leaves the images folder; named by its hash"
          name = nil
        end
        if name && (@published ||= {}).fetch(name, diagram.key) != diagram.key
          warn_at diagram.cursor, "target #{diagram.target_name} names another diagram already; named by its hash"
          name = nil
        end
        name ||= "velquor-#{diagram.key}.#{diagram.format}"
        (@published ||= {})[name] = diagram.key
        dest = File.join(out_dir, name)
        source = picture(diagram)
        (@now ||= {})[name] = File.binread(notes(diagram))[/\Asha256 (\h+)/, 1]
        return name if same_file?(dest, source, by_hash: diagram.target_name.nil? || name.start_with?('velquor-'))
        FileUtils.mkdir_p(File.dirname(dest))
        write_atomically(dest, File.binread(source))
        name
      end

      # A picture named by its hash is the same when it has the size; a named one is compared. A
      # link is never taken for the picture.
      def same_file?(dest, source, by_hash:)
        return false if File.symlink?(dest) || !File.file?(dest) || File.size(dest) != File.size(source)
        by_hash || File.binread(dest) == File.binread(source)
      end
    end
  end
end

Asciidoctor::Extensions.register do
  block Velquor::Asciidoctor::BlockProcessor
  block_macro Velquor::Asciidoctor::BlockMacroProcessor
  tree_processor Velquor::Asciidoctor::TreeProcessor
  docinfo_processor Velquor::Asciidoctor::DocinfoProcessor
end
