#!/usr/bin/env node
// Builds the viewer's page script and the C++ source that embeds it in the
// vrphoto tool.
//
//   node build.cjs --cache DIR --out DIR
//
// The bundle depends only on this directory's package.json,
// package-lock.json, src/ and this script; their SHA-256 names an entry of
// the cache directory, which holds the packages `npm ci` installed for that
// state and the bundle esbuild made of src/main.js (bundled, minified). An
// entry is made once and then reused by every build tree that shares the
// cache: a new one is made in a temporary directory and renamed into place,
// so builds running at the same time each see a whole entry or none. The
// three most recently used entries are kept.
//
// Writes to the --out directory:
//   viewer.min.js      the bundle
//   viewer_bundle.cc   vrphoto::ViewerBundle() returning it
//   node_modules.txt   the entry's node_modules directory (the browser tests
//                      load puppeteer-core from there)
//   viewer_bundle.stamp touched on every run (the others change only when
//                      their content does, so that the tool is rebuilt only
//                      for a new bundle)
// Exits 1 with a message when npm or esbuild fails. npm is the one on PATH,
// or the one the NPM environment variable names.
'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const SOURCE = __dirname;
const KEEP_ENTRIES = 3;
// A string literal of the generated source holds at most this many
// characters (compilers need support only 65536).
const PART_SIZE = 4000;

function die(message) {
  process.stderr.write(`viewer build: ${message}\n`);
  process.exit(1);
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!['--cache', '--out'].includes(argv[i]) || i + 1 >= argv.length) {
      die(`usage: node build.cjs --cache DIR --out DIR (got ${argv.join(' ')})`);
    }
    args[argv[i].slice(2)] = path.resolve(argv[i + 1]);
  }
  if (!args.cache || !args.out) die('usage: node build.cjs --cache DIR --out DIR');
  return args;
}

// The files the bundle is made from, relative to SOURCE, sorted.
function inputs() {
  const files = ['package.json', 'package-lock.json', 'build.cjs'];
  const walk = (dir) => {
    for (const name of fs.readdirSync(path.join(SOURCE, dir)).sort()) {
      const rel = path.join(dir, name);
      if (fs.statSync(path.join(SOURCE, rel)).isDirectory()) walk(rel);
      else files.push(rel);
    }
  };
  walk('src');
  return files;
}

function stateKey(files) {
  const hash = crypto.createHash('sha256');
  for (const rel of files) {
    const bytes = fs.readFileSync(path.join(SOURCE, rel));
    hash.update(`${rel}\0${bytes.length}\0`);
    hash.update(bytes);
  }
  return hash.digest('hex').slice(0, 24);
}

function run(command, args, cwd) {
  const result = childProcess.spawnSync(command, args, { cwd, stdio: 'inherit' });
  if (result.error) die(`${command} could not run: ${result.error.message}`);
  if (result.status !== 0) die(`${command} ${args.join(' ')} failed (exit ${result.status})`);
}

// Makes the cache entry `dir` for the current sources.
function makeEntry(files, dir) {
  const temporary = `${dir}.tmp-${process.pid}`;
  fs.rmSync(temporary, { recursive: true, force: true });
  for (const rel of files) {
    fs.mkdirSync(path.dirname(path.join(temporary, rel)), { recursive: true });
    fs.copyFileSync(path.join(SOURCE, rel), path.join(temporary, rel));
  }
  const npm = process.env.NPM || 'npm';
  run(npm, ['ci', '--no-audit', '--no-fund', '--ignore-scripts', '--loglevel=error'], temporary);
  const esbuild = require(path.join(temporary, 'node_modules', 'esbuild'));
  try {
    esbuild.buildSync({
      entryPoints: [path.join(temporary, 'src', 'main.js')],
      outfile: path.join(temporary, 'viewer.min.js'),
      bundle: true,
      minify: true,
      format: 'iife',
      platform: 'browser',
      target: ['es2020'],
      charset: 'ascii',
      logLevel: 'warning',
    });
  } catch (error) {
    die(`esbuild failed: ${error.message}`);
  }
  try {
    fs.renameSync(temporary, dir);
  } catch (error) {
    // Another build made the entry meanwhile: its bundle is the same.
    fs.rmSync(temporary, { recursive: true, force: true });
    if (!fs.existsSync(path.join(dir, 'viewer.min.js'))) die(`cannot make ${dir}: ${error.message}`);
  }
}

// Removes all but the KEEP_ENTRIES most recently used entries, and
// temporary directories left by builds that stopped over an hour ago.
function prune(cache) {
  const now = Date.now();
  const entries = [];
  for (const name of fs.readdirSync(cache)) {
    const dir = path.join(cache, name);
    const time = fs.statSync(dir).mtimeMs;
    if (name.includes('.tmp-')) {
      if (now - time > 3600 * 1000) fs.rmSync(dir, { recursive: true, force: true });
    } else {
      entries.push({ dir, time });
    }
  }
  entries.sort((a, b) => b.time - a.time);
  for (const old of entries.slice(KEEP_ENTRIES)) fs.rmSync(old.dir, { recursive: true, force: true });
}

// The bundle as C++ string literals; the bundle is ASCII (charset ascii).
function cppSource(bundle) {
  const parts = [];
  for (let at = 0; at < bundle.length; at += PART_SIZE) {
    let literal = '';
    for (const c of bundle.slice(at, at + PART_SIZE)) {
      const code = c.charCodeAt(0);
      if (c === '\\' || c === '"' || c === '?') literal += `\\${c}`;
      else if (code >= 0x20 && code < 0x7f) literal += c;
      else literal += `\\${code.toString(8).padStart(3, '0')}`;
    }
    parts.push(`    "${literal}",`);
  }
  return `// Generated by tools/viewer/build.cjs from tools/viewer/src: do not edit.
#include "viewer_bundle.h"

namespace vrphoto {
namespace {
const char* const kParts[] = {
${parts.join('\n')}
};
}  // namespace

std::string ViewerBundle() {
  std::string bundle;
  bundle.reserve(${bundle.length});
  for (const char* part : kParts) bundle += part;
  return bundle;
}

}  // namespace vrphoto
`;
}

// Writes `text` to `file` unless it holds it already (so that an unchanged
// bundle does not rebuild the tool).
function update(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const files = inputs();
  const key = stateKey(files);
  fs.mkdirSync(args.cache, { recursive: true });
  const entry = path.join(args.cache, key);
  if (!fs.existsSync(path.join(entry, 'viewer.min.js'))) makeEntry(files, entry);
  const now = new Date();
  fs.utimesSync(entry, now, now);
  prune(args.cache);

  const bundle = fs.readFileSync(path.join(entry, 'viewer.min.js'), 'utf8');
  // The page inlines the bundle in a <script> element, which these would end.
  for (const bad of [/<\/script/i, /<!--/, /\0/, /[^\x00-\x7f]/]) {
    if (bad.test(bundle)) die(`the bundle contains ${bad}, which an inline script cannot hold`);
  }
  fs.mkdirSync(args.out, { recursive: true });
  update(path.join(args.out, 'viewer.min.js'), bundle);
  update(path.join(args.out, 'viewer_bundle.cc'), cppSource(bundle));
  update(path.join(args.out, 'node_modules.txt'), `${path.join(entry, 'node_modules')}\n`);
  fs.writeFileSync(path.join(args.out, 'viewer_bundle.stamp'), `${key}\n`);
  process.stdout.write(`viewer bundle: ${bundle.length} bytes (${key})\n`);
}

main();
