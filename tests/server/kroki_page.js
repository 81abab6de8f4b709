// Converts an AsciiDoc page with asciidoctor.js and asciidoctor-kroki pointed at SERVER, as a
// documentation build does: once linking the pictures, once fetching them into OUTDIR.
// usage: node kroki_page.js SERVER OUTDIR
const path = require('path')
const [server, outDir] = process.argv.slice(2)
const asciidoctor = require('@asciidoctor/core')()
const kroki = require('asciidoctor-kroki')

const page = `= Bus timing

A write, as the hardware team draws it:

[wavedrom]
....
{ signal: [
  { name: 'clk',   wave: 'p.....' },
  { name: 'valid', wave: '0.1..0' },
  { name: 'data',  wave: 'x.3..x', data: ['W0'] },
]}
....

And as a PNG:

[wavedrom,format=png]
....
{ signal: [{ name: 'ready', wave: '01.0' }] }
....
`

async function convert (attributes) {
  const registry = asciidoctor.Extensions.create()
  kroki.register(registry)
  return await asciidoctor.convert(page, {
    safe: 'safe',
    standalone: false,
    extension_registry: registry,
    base_dir: outDir,
    to_file: false,
    attributes: Object.assign({ 'kroki-server-url': server }, attributes)
  })
}

async function main () {
  const linked = await convert({})
  const fetched = await convert({
    'kroki-fetch-diagram': true,
    imagesdir: 'images',
    imagesoutdir: path.join(outDir, 'images'),
    'kroki-http-method': 'post'
  })
  require('fs').writeFileSync(path.join(outDir, 'linked.html'), linked)
  require('fs').writeFileSync(path.join(outDir, 'fetched.html'), fetched)
}

main().catch((e) => { console.error(e); process.exit(1) })
