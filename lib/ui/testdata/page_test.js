// Runs the page script against the fake DOM.
//   node page_test.js <page.js>                    checks patches, events, evaluations; prints "ok"
//   node page_test.js <page.js> <patches.json>     applies the recorded patch lists and prints the
//                                                  #app tree in the canonical form of the C++ test
'use strict';
const fs = require('fs');
const assert = require('assert');
const { install } = require('./fake_dom.js');

function load(pagePath) {
  const env = install();
  const sent = [];
  env.window.drvTransport = (text) => sent.push(JSON.parse(text));
  new Function('window', 'document', fs.readFileSync(pagePath, 'utf8'))(env.window, env.document);
  return { ...env, sent, drv: env.window.drv };
}

function canonical(n) {
  if (n.nodeType === 3) return n.data.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const attrs = [...n.attributes.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  let s = '<' + n.localName;
  if (n.namespaceURI === 'http://www.w3.org/2000/svg') s += ' (svg)';
  for (const [k, v] of attrs) s += ' ' + k + '="' + v + '"';
  s += '>';
  for (let c = n.firstChild; c; c = c.nextSibling) s += canonical(c);
  return s + '</' + n.localName + '>';
}

function replay(pagePath, patchesPath) {
  const page = load(pagePath);
  for (const list of JSON.parse(fs.readFileSync(patchesPath, 'utf8'))) page.drv.apply(JSON.parse(list));
  process.stdout.write(canonical(page.document.getElementById('app')));
}

const checks = [];
function check(name, fn) {
  checks.push([name, fn]);
}

check('announces that it is ready', () => {
  const page = load(process.argv[2]);
  assert.deepStrictEqual(page.sent, [{ ready: true }]);
});

check('builds elements, text, SVG, attributes and properties', () => {
  const { drv, document } = load(process.argv[2]);
  drv.apply([
    ['element', 1, 'div', null],
    ['attr', 1, 'class', 'card'],
    ['text', 2, '<b>not markup</b>'],
    ['insert', 1, 2, 0],
    ['element', 3, 'svg', 'http://www.w3.org/2000/svg'],
    ['element', 4, 'path', 'http://www.w3.org/2000/svg'],
    ['attr', 4, 'd', 'M20 6L9 17'],
    ['insert', 3, 4, 0],
    ['insert', 1, 3, 0],
    ['element', 5, 'input', null],
    ['prop', 5, 'value', 'typed'],
    ['prop', 5, 'checked', true],
    ['insert', 1, 5, 2],
    ['insert', 0, 1, 0],
  ]);
  const app = document.getElementById('app');
  assert.strictEqual(app.firstChild.getAttribute('class'), 'card');
  assert.strictEqual(app.firstChild.firstChild.localName, 'input', 'inserted before node 2');
  assert.strictEqual(app.firstChild.childNodes[1].nodeType, 3);
  assert.strictEqual(app.firstChild.childNodes[1].data, '<b>not markup</b>');
  const svg = app.firstChild.lastChild;
  assert.strictEqual(svg.namespaceURI, 'http://www.w3.org/2000/svg');
  assert.strictEqual(svg.firstChild.namespaceURI, 'http://www.w3.org/2000/svg');
  assert.strictEqual(app.firstChild.firstChild.value, 'typed');
  assert.strictEqual(app.firstChild.firstChild.checked, true);
  assert.strictEqual(app.firstChild.firstChild.getAttribute('value'), null, 'a property, not an attribute');

  drv.apply([['set_text', 2, 'changed'], ['remove_attr', 1, 'class'], ['remove', 3]]);
  assert.strictEqual(app.firstChild.childNodes[1].data, 'changed');
  assert.strictEqual(app.firstChild.getAttribute('class'), null);
  assert.strictEqual(app.firstChild.childNodes.length, 2);
  assert.throws(() => drv.apply([['set_text', 4, 'gone with its parent']]), /no node 4/);
  assert.throws(() => drv.apply([['frobnicate', 1]]), /unknown patch/);
});

check('moves a node that is already in the page', () => {
  const { drv, document } = load(process.argv[2]);
  const list = [['element', 1, 'ul', null], ['insert', 0, 1, 0]];
  for (const id of [2, 3, 4]) list.push(['element', id, 'li', null], ['attr', id, 'id', 'i' + id], ['insert', 1, id, 0]);
  drv.apply(list);
  drv.apply([['insert', 1, 4, 2]]);
  const ids = document.getElementById('app').firstChild.childNodes.map((n) => n.getAttribute('id'));
  assert.deepStrictEqual(ids, ['i4', 'i2', 'i3']);
});

check('delegates events and sends them with their data', () => {
  const page = load(process.argv[2]);
  const { drv, document, sent } = page;
  drv.apply([
    ['element', 1, 'div', null],
    ['listen', 1, 'click', 0],
    ['element', 2, 'button', null],
    ['listen', 2, 'click', 0],
    ['text', 3, 'Build'],
    ['insert', 2, 3, 0],
    ['insert', 1, 2, 0],
    ['element', 4, 'a', null],
    ['listen', 4, 'click', 3],
    ['insert', 1, 4, 0],
    ['element', 5, 'input', null],
    ['attr', 5, 'type', 'checkbox'],
    ['listen', 5, 'change', 0],
    ['element', 6, 'input', null],
    ['listen', 6, 'input', 0],
    ['listen', 6, 'keydown', 0],
    ['insert', 1, 5, 0],
    ['insert', 1, 6, 0],
    ['insert', 0, 1, 0],
  ]);
  sent.length = 0;
  const text = document.getElementById('app').firstChild.firstChild.firstChild;
  document.dispatch(text.parentNode, 'click');
  assert.deepStrictEqual(
    sent.map((m) => m.id),
    [2, 1],
    'the button, then the div it sits in',
  );
  sent.length = 0;
  const link = document.getElementById('app').firstChild.childNodes[1];
  const ev = document.dispatch(link, 'click');
  assert.deepStrictEqual(sent.map((m) => m.id), [4], 'stopped at the link');
  assert.ok(ev.defaultPrevented && ev.propagationStopped);

  sent.length = 0;
  const box = document.getElementById('app').firstChild.childNodes[2];
  box.checked = true;
  document.dispatch(box, 'change');
  assert.deepStrictEqual(sent, [{ event: 'change', id: 5, data: { value: 'true', checked: true, target: 5 } }]);

  sent.length = 0;
  const field = document.getElementById('app').firstChild.childNodes[3];
  field.value = 'Dravenholt';
  document.dispatch(field, 'input');
  document.dispatch(field, 'keydown', { key: 'Escape' });
  assert.strictEqual(sent[0].data.value, 'Dravenholt');
  assert.strictEqual(sent[1].data.key, 'Escape');

  sent.length = 0;
  drv.apply([['unlisten', 2, 'click']]);
  document.dispatch(text.parentNode, 'click');
  assert.deepStrictEqual(sent.map((m) => m.id), [1]);
  assert.strictEqual(document.listeners.filter((l) => l.type === 'click').length, 1, 'one listener per event type');
});

check('a control keeps newer input, and its caret, when the program writes its value', () => {
  const { drv, document } = load(process.argv[2]);
  drv.apply([
    ['element', 1, 'input', null],
    ['prop', 1, 'value', ''],
    ['element', 2, 'input', null],
    ['attr', 2, 'type', 'checkbox'],
    ['insert', 0, 1, 0],
    ['insert', 0, 2, 0],
  ]);
  const [field, box] = document.getElementById('app').childNodes;
  field.focus();
  field.value = 'ch';  // the program heard "c" so far
  drv.apply([['prop', 1, 'value', 'C', 'c']]);
  assert.strictEqual(field.value, 'ch', 'an answer to older input leaves the newer input alone');
  drv.apply([['prop', 1, 'value', 'CH', 'ch']]);
  assert.strictEqual(field.value, 'CH', 'the answer to the newest input is shown');

  field.value = 'abcdef';
  field.setSelectionRange(2, 4, 'backward');
  drv.apply([['prop', 1, 'value', 'ABCDEF', 'abcdef']]);
  assert.deepStrictEqual([field.value, field.selectionStart, field.selectionEnd, field.selectionDirection],
    ['ABCDEF', 2, 4, 'backward'], 'the selection stays where the user left it');
  field.setSelectionRange(5, 5);
  drv.apply([['prop', 1, 'value', 'AB', 'ABCDEF']]);
  assert.deepStrictEqual([field.selectionStart, field.selectionEnd], [2, 2], 'a shorter value keeps the caret inside');
  drv.apply([['prop', 1, 'value', 'program']]);
  assert.strictEqual(field.value, 'program', 'without an expected value the program writes as always');

  box.checked = true;
  drv.apply([['prop', 2, 'checked', false, false]]);
  assert.strictEqual(box.checked, true, 'a box the user ticked since stays ticked');
  drv.apply([['prop', 2, 'checked', false, true]]);
  assert.strictEqual(box.checked, false);
});

check('appending to a long list leaves the existing lines alone', () => {
  const { drv, document } = load(process.argv[2]);
  const build = [['element', 1, 'div', null], ['insert', 0, 1, 0]];
  let id = 2;
  for (let i = 0; i < 10000; i++, id += 2)
    build.push(['element', id, 'p', null], ['attr', id, 'class', 'log-line'], ['text', id + 1, 'line ' + i],
      ['insert', id, id + 1, 0], ['insert', 1, id, 0]);
  drv.apply(build);
  const log = document.getElementById('app').firstChild;
  const old = log.childNodes;
  log.childListReads = 0;
  for (const n of old) n.touches = 0;
  const more = [];
  for (let i = 0; i < 100; i++, id += 2)
    more.push(['element', id, 'p', null], ['text', id + 1, 'new ' + i], ['insert', id, id + 1, 0], ['insert', 1, id, 0]);
  drv.apply(more);
  assert.strictEqual(log.childListReads, 0, 'the list of children was never read');
  assert.strictEqual(old.filter((n) => n.touches > 0).length, 0, 'no existing line was touched');
  assert.strictEqual(log.lastChild.textContent, 'new 99');
  assert.strictEqual(log.childNodes.length, 10100);
});

check('evaluates scripts, with results, errors and values sent back', async () => {
  const { drv, sent } = load(process.argv[2]);
  sent.length = 0;
  drv.eval(1, 'return 20 + 22;');
  drv.eval(2, 'drv.send("first"); drv.send({n: 2}); return undefined;');
  drv.eval(3, 'throw new Error("broken");');
  drv.eval(4, 'this is not javascript');
  drv.eval(5, 'await new Promise(r => setTimeout(r, 5)); return [1, "two"];');
  await new Promise((r) => setTimeout(r, 30));
  const by = (k, id) => sent.filter((m) => m[k] === id);
  assert.deepStrictEqual(by('eval', 1), [{ eval: 1, ok: true, value: 42 }]);
  assert.deepStrictEqual(by('send', 2), [{ send: 2, value: 'first' }, { send: 2, value: { n: 2 } }]);
  assert.deepStrictEqual(by('eval', 2), [{ eval: 2, ok: true, value: null }]);
  assert.deepStrictEqual(by('eval', 3), [{ eval: 3, ok: false, error: 'broken' }]);
  assert.strictEqual(by('eval', 4)[0].ok, false);
  assert.deepStrictEqual(by('eval', 5), [{ eval: 5, ok: true, value: [1, 'two'] }]);
});

async function main() {
  if (process.argv[3]) return replay(process.argv[2], process.argv[3]);
  let failed = 0;
  for (const [name, fn] of checks) {
    try {
      await fn();
      console.log('ok   ' + name);
    } catch (e) {
      failed++;
      console.log('FAIL ' + name + '\n' + (e && e.stack ? e.stack : e));
    }
  }
  process.exit(failed ? 1 : 0);
}
main();
