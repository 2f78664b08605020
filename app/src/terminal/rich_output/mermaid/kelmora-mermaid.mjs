#!/usr/bin/env node
// Kelmora's diagram renderer: reads one mermaid source from standard input until it ends,
// writes one SVG document to standard output and exits 0; on failure it exits 1 with the
// reason on standard error.
//
// Mermaid lays diagrams out with the browser's text measurement, so the source is drawn
// in Debian's chromium, headless, with a private profile that is removed afterwards, no
// network and no extensions. Labels are drawn as SVG text (no HTML inside the SVG), so
// the picture renders anywhere an SVG does.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function fail(message) {
  process.stderr.write(`${message}\n`);
  process.exit(1);
}

// The npm folder: KELMORA_NPM_DIR when set, else the source tree's third_party/npm
// beside this file's checkout, else the installed copy next to this script.
function npmRequire() {
  const candidates = [];
  if (process.env.KELMORA_NPM_DIR) candidates.push(process.env.KELMORA_NPM_DIR);
  candidates.push(join(here, 'node_modules'));
  candidates.push(join(here, '..', '..', '..', '..', '..', 'third_party', 'npm', 'node_modules'));
  for (const dir of candidates) {
    try {
      const req = createRequire(join(dir, 'noop.js'));
      req.resolve('playwright-core');
      req.resolve('mermaid/dist/mermaid.min.js');
      return req;
    } catch {
      // try the next folder
    }
  }
  return null;
}

// The chromium on PATH (never a browser download).
function findChromium() {
  if (process.env.KELMORA_CHROMIUM) return process.env.KELMORA_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      const probe = spawnSync('test', ['-x', candidate]);
      if (probe.status === 0) return candidate;
    }
  }
  return null;
}

const source = readFileSync(0, 'utf8');
if (source.trim() === '') fail('empty diagram source');

const req = npmRequire();
if (!req) fail('mermaid or playwright-core is not installed (run scripts/install-deps.sh)');
const chromiumPath = findChromium();
if (!chromiumPath) fail('chromium not found on PATH');

const { chromium } = req('playwright-core');
const mermaidJs = readFileSync(req.resolve('mermaid/dist/mermaid.min.js'), 'utf8');

const profile = mkdtempSync(join(tmpdir(), 'kelmora-mermaid-'));
const args = [
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-extensions',
  '--proxy-server=127.0.0.1:9',
  '--proxy-bypass-list=<-loopback>',
];
if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');

let browser;
let exitCode = 0;
try {
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args,
    offline: true,
  });
  const page = browser.pages()[0] || (await browser.newPage());
  await page.setContent('<!doctype html><html><body><div id="out"></div></body></html>');
  await page.addScriptTag({ content: mermaidJs });
  const svg = await page.evaluate(async (text) => {
    // eslint-disable-next-line no-undef
    const m = globalThis.mermaid;
    m.initialize({
      startOnLoad: false,
      securityLevel: 'strict',
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      theme: 'dark',
    });
    const { svg: drawn } = await m.render('kelmora-diagram', text);
    return drawn;
  }, source);
  if (!svg || !svg.includes('<svg')) throw new Error('mermaid produced no SVG');
  // Mermaid puts each word of a label in its own tspan, the blank before a word inside
  // it; librsvg collapses that blank away and joins the words ("CI green?" drawn as
  // "CIgreen?") unless the text keeps its white space. Mermaid writes no other white
  // space inside its text elements.
  process.stdout.write(svg.replace(/<text\b/g, '<text xml:space="preserve"'));
} catch (error) {
  const message = error && error.message ? error.message.split('\n')[0] : String(error);
  process.stderr.write(`${message}\n`);
  exitCode = 1;
} finally {
  if (browser) await browser.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
}
process.exit(exitCode);
