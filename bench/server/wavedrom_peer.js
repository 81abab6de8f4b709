// The peer the render service is measured against: a Node.js server on one core that draws the
// WaveJSON of each POST body with the wavedrom npm package, as Kroki's WaveDrom companion does.
// usage: node wavedrom_peer.js PORT   (with NODE_PATH at the npm folder holding wavedrom)
const http = require('http')
const JSON5 = require('json5')
const onml = require('onml')
const wavedrom = require('wavedrom')

const port = Number(process.argv[2] || 8001)
http.createServer((req, res) => {
  const chunks = []
  req.on('data', (c) => chunks.push(c))
  req.on('end', () => {
    try {
      const source = JSON5.parse(Buffer.concat(chunks).toString('utf8'))
      const svg = onml.stringify(wavedrom.renderAny(0, source, wavedrom.waveSkin))
      res.writeHead(200, { 'Content-Type': 'image/svg+xml' })
      res.end(svg)
    } catch (e) {
      res.writeHead(400, { 'Content-Type': 'text/plain' })
      res.end(String(e) + '\n')
    }
  })
}).listen(port, '127.0.0.1')
