// Reports what the first screen costs: the script and style that dist/index.html loads before the
// first render (its module script, modulepreloaded chunks and stylesheets) against everything else
// in dist/assets, which only loads when a view asks for it. Raw and gzip (level 9) bytes.
// A measurement tool: it prints figures and never judges them.
//
//   node scripts/first-screen-size.mjs [distDir]
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'

const dist = resolve(process.argv[2] ?? fileURLToPath(new URL('../dist', import.meta.url)))
const html = readFileSync(join(dist, 'index.html'), 'utf8')

// Attribute order varies between tags, so each tag is read whole and its attributes picked out.
function attributes(tag) {
  const found = {}
  for (const m of tag.matchAll(/([\w-]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
    found[m[1].toLowerCase()] = m[2] ?? m[3] ?? m[4] ?? ''
  }
  return found
}

const firstScreen = new Set()
for (const m of html.matchAll(/<(script|link)\b([^>]*)>/gi)) {
  const name = m[1].toLowerCase()
  const a = attributes(m[2])
  if (name === 'script' && a.type === 'module' && a.src) firstScreen.add(a.src)
  if (name === 'link' && (a.rel === 'modulepreload' || a.rel === 'stylesheet') && a.href) firstScreen.add(a.href)
}

const local = (url) => url.replace(/^\//, '').split(/[?#]/)[0]
const loadedFirst = new Set([...firstScreen].map(local))

function measure(path) {
  const bytes = readFileSync(join(dist, path))
  return { path, raw: bytes.length, gz: gzipSync(bytes, { level: 9 }).length }
}

const later = readdirSync(join(dist, 'assets'))
  .map((name) => `assets/${name}`)
  .filter((path) => /\.(js|css)$/.test(path) && !loadedFirst.has(path) && statSync(join(dist, path)).isFile())
  .sort()

const kb = (n) => (n / 1000).toFixed(1).padStart(7) + ' kB'
function table(title, rows) {
  console.log(title)
  for (const r of rows) console.log(`  ${kb(r.raw)} raw ${kb(r.gz)} gz  ${r.path}`)
  const raw = rows.reduce((s, r) => s + r.raw, 0)
  const gz = rows.reduce((s, r) => s + r.gz, 0)
  console.log(`  ${kb(raw)} raw ${kb(gz)} gz  total\n`)
}

table('First screen (module script, modulepreload, stylesheet):', [...loadedFirst].sort().map(measure))
table('Loaded later, when a view needs it:', later.map(measure))

// The page mounts only once the active language's catalogue (its own chunk) is in, so the first
// paint costs the entry plus that one chunk.
const entry = [...loadedFirst].map(measure)
const entryGz = entry.reduce((s, r) => s + r.gz, 0)
const catalogues = later.filter((p) => /^assets\/(en|sl|sr)-[\w-]+\.js$/.test(p)).map(measure)
console.log('First screen with the active language\'s catalogue:')
for (const c of catalogues) console.log(`  ${kb(entryGz + c.gz)} gz  with ${c.path} (${kb(c.gz).trim()})`)
