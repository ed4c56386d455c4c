// Starts the kit's test server with the media library switched on through the
// official client, calls the library tools on a temporary library folder and
// checks each answer and the item files they leave on disk.
// Usage: node library_client.mjs <kit_library_server>
import {Client} from '@modelcontextprotocol/sdk/client/index.js';
import {StdioClientTransport} from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import {existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

const [binary] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), 'drv-library-'));
const library = join(home, 'library');
const media = join(home, 'media');
mkdirSync(library);
mkdirSync(media);
writeFileSync(join(media, 'clip.mp4'), 'video bytes');
writeFileSync(join(media, 'notes.txt'), 'text');

// The item file of an id: 64-bit FNV-1a of its UTF-8 bytes, in hex.
function itemFile(id) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(id, 'utf8')) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return join(library, hash.toString(16).padStart(16, '0') + '.json');
}
const readItem = (id) => JSON.parse(readFileSync(itemFile(id), 'utf8'));

// A take as another of the maker's apps writes it, with a file that is gone.
const take = 'glimmerock:take-7';
writeFileSync(itemFile(take), JSON.stringify({
  id: take,
  app: 'glimmerock',
  kind: 'video',
  title: 'Harbour take',
  status: 'polishing',
  auto: 'polishing',
  files: [{path: join(media, 'take-7.mp4'), role: 'video'}],
  tags: ['harbour'],
  date: '2026-11-03',
  updated: 1793000000,
}, null, 2));

const env = {...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), QUELLORY_LIBRARY: library, TZ: '<+14>-14'};
const today = new Date(Date.now() + 14 * 3600e3).toISOString().slice(0, 10);  // the day in that zone
const transport = new StdioClientTransport({command: binary, args: [], env, stderr: 'ignore'});
const client = new Client({name: 'library-e2e', version: '1.0.0'});
const protocolErrors = [];
client.onerror = (e) => protocolErrors.push(String(e));

let passed = 0;
async function step(name, body) {
  try {
    await body();
    passed += 1;
  } catch (e) {
    console.error(`FAILED ${name}:`, e);
    process.exitCode = 1;
  }
}

const call = async (name, args) => {
  const r = await client.callTool({name, arguments: args});
  assert.equal(r.content.length, 1);
  return {error: r.isError === true, text: r.content[0].text, json: r.isError ? null : JSON.parse(r.content[0].text)};
};

try {
  await client.connect(transport);

  await step('instructions carry the library text', () => {
    assert.equal(client.getServerVersion().name, 'kit-library');
    assert.match(client.getInstructions(), /^A test server of the kit\. The media library is shared by /);
  });

  await step('tools/list: the server\'s own tool, then the nine library tools', async () => {
    const {tools} = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      'echo', 'list_media', 'get_media', 'calendar', 'plan_media', 'fulfil_plan', 'set_media_status',
      'set_media_tags', 'set_media_notes', 'add_media',
    ]);
    assert.deepEqual(tools[4].inputSchema.required, ['title', 'date']);
  });

  let idea;
  await step('plan_media', async () => {
    const r = await call('plan_media', {title: 'Harbour walk', date: '2026-11-04T09:00', notes: ' the route ', tags: ['walk']});
    assert.equal(r.error, false, r.text);
    idea = r.json.id;
    assert.match(idea, /^plan:\d+-harbour-walk$/);
    assert.deepEqual({...r.json, id: undefined}, {
      id: undefined, app: 'library', kind: 'video', title: 'Harbour walk', status: 'planned',
      date: '2026-11-04T09:00', files: [], tags: ['walk'], has_notes: true,
    });
    const stored = readItem(idea);
    assert.equal(stored.notes, 'the route');
    assert.equal(stored.auto, 'planned');
    assert.deepEqual(Object.keys(stored), ['id', 'app', 'kind', 'title', 'status', 'auto', 'files', 'tags', 'date', 'notes', 'updated']);
  });

  await step('list_media', async () => {
    const r = await call('list_media', {});
    assert.equal(r.json.total, 2);
    assert.deepEqual(r.json.items.map((i) => i.id), [idea, take]);
    assert.equal((await call('list_media', {query: 'HARBOUR take'})).json.items[0].id, take);
    assert.deepEqual(await call('list_media', {app: 'Glimmerock'}), {error: false, text: '{"items":[],"total":0}', json: {items: [], total: 0}});
  });

  await step('calendar', async () => {
    const r = await call('calendar', {from: '2026-11-03', to: '2026-11-04'});
    assert.deepEqual(r.json.days.map((d) => [d.day, d.items.map((i) => i.id)]), [['2026-11-03', [take]], ['2026-11-04', [idea]]]);
    const refused = await call('calendar', {from: '2026-11-04', to: '2026-11-03'});
    assert.deepEqual([refused.error, refused.text], [true, 'to is before from']);
  });

  await step('get_media', async () => {
    const r = await call('get_media', {id: ` ${take} `});
    assert.equal(r.json.notes, '');
    assert.deepEqual(r.json.missing, [join(media, 'take-7.mp4')]);
    const none = await call('get_media', {id: 'nope'});
    assert.deepEqual([none.error, none.text], [true, 'no item nope (list_media gives them)']);
  });

  await step('fulfil_plan', async () => {
    const before = readFileSync(itemFile(idea));
    const itself = await call('fulfil_plan', {plan: idea, id: idea});
    assert.deepEqual([itself.error, itself.text], [true, `${idea} can't be handed to itself`]);
    assert.deepEqual(readFileSync(itemFile(idea)), before);

    const r = await call('fulfil_plan', {plan: idea, id: take});
    assert.equal(r.error, false, r.text);
    assert.deepEqual([r.json.id, r.json.status, r.json.tags, r.json.has_notes], [take, 'polishing', ['harbour', 'walk'], true]);
    assert.equal(existsSync(itemFile(idea)), false);
    assert.equal(readItem(take).notes, 'the route');
  });

  await step('add_media', async () => {
    const refused = await call('add_media', {paths: [join(media, 'clip.mp4'), 'notes.txt']});
    assert.deepEqual([refused.error, refused.text], [true, 'notes.txt isn\'t a file, as an absolute path']);
    const r = await call('add_media', {paths: [join(media, 'clip.mp4'), join(media, 'notes.txt')]});
    assert.equal(r.json.added.length, 1);
    const id = `library:${join(media, 'clip.mp4')}`;
    const added = r.json.added[0];
    assert.deepEqual([added.id, added.kind, added.status, added.title, added.date], [id, 'video', 'ready', 'clip', today]);
    assert.deepEqual(readItem(id).files, [{path: join(media, 'clip.mp4'), role: 'video'}]);
  });

  await step('other names reach the server\'s own handler', async () => {
    assert.deepEqual((await call('echo', {a: 1})).json, {echo: {a: 1}});
    const r = await call('List_media', {});
    assert.deepEqual([r.error, r.text], [true, 'no tool List_media']);
  });

  await step('only protocol lines on standard output', () => assert.deepEqual(protocolErrors, []));
} finally {
  await client.close();
  rmSync(home, {recursive: true, force: true});
}
console.log(`${passed} passed, ${process.exitCode ? 'some' : 0} failed`);
