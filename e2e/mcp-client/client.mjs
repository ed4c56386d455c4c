// Starts `dravenholt mcp` through the official client, lists the tools and calls
// several of them on a temporary project, then reads the project's state file, and
// builds a release bundle and a debug APK of a Dioxus project with the Android build
// fakes that build_fixture lays out (fake dx and Gradle, the real signing tools).
// Usage: node client.mjs <dravenholt> <build_fixture> <the version the build gives the program>
import {Client} from '@modelcontextprotocol/sdk/client/index.js';
import {StdioClientTransport} from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

const [binary, buildFixture, version] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), 'drv-mcp-'));
const config = join(home, '.config');
const project = join(home, 'harbor');
mkdirSync(join(config, 'morrowfane'), {recursive: true});
mkdirSync(project);
// A Dioxus project with the Android SDK, dx and Gradle faked; its upload key in its .env.
const fakes = JSON.parse(execFileSync(buildFixture, [home, join(home, 'android')], {encoding: 'utf8'}));
const myapp = fakes.project;
writeFileSync(
    join(myapp, '.env'),
    `ANDROID_KEYSTORE_PATH=${fakes.keystore}\nANDROID_KEY_ALIAS=upload\nANDROID_KEYSTORE_PASSWORD=upload-pass\n`);
// Projects the user opened once in the window: listed among the recent projects.
writeFileSync(
    join(config, 'morrowfane', 'settings.json'),
    JSON.stringify({fal_key: '', inference_steps: 28, recent_projects: [project, myapp]}),
);
writeFileSync(join(project, 'shot.png'), 'png bytes');

// Verbose logging asked for: it must still never reach standard output. The fakes sit
// in the cargo tool folder, which the server puts first on its PATH.
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: config,
  CARGO_HOME: join(home, '.cargo'),
  SHELL: '/bin/sh',
  SPDLOG_LEVEL: 'trace',
};
delete env.ANDROID_HOME;
delete env.ANDROID_SDK_ROOT;
const transport = new StdioClientTransport({command: binary, args: ['mcp'], env, stderr: 'ignore'});
const client = new Client({name: 'dravenholt-e2e', version: '1.0.0'});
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

  await step('server identity', () => {
    assert.equal(client.getServerVersion().name, 'dravenholt');
    assert.equal(client.getServerVersion().version, version);
    assert.match(client.getInstructions(), /^Dravenholt prepares an app/);
  });

  await step('tools/list', async () => {
    const {tools} = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      'list_projects',
      'get_project',
      'set_app',
      'set_version',
      'set_languages',
      'set_screens',
      'set_store_text',
      'generate_screenshots',
      'build',
    ]);
    assert.deepEqual(tools[8].inputSchema.required, ['project', 'target']);
  });

  await step('unknown tool', async () => {
    const r = await call('no_such_tool', {});
    assert.equal(r.error, true);
    assert.equal(r.text, 'no tool no_such_tool');
  });

  await step('list_projects', async () => {
    const r = await call('list_projects', {});
    assert.deepEqual(r.json.projects.map((p) => p.project), [project, myapp]);
  });

  await step('edits', async () => {
    const app = await call('set_app', {
      project,
      app_name: ' Harbor ',
      project_slug: 'harbor',
      android_package: 'com.acme.harbor',
      play_track: 'beta'
    });
    assert.equal(app.error, false, app.text);
    assert.equal(app.json.app_name, 'Harbor');
    const refused = await call('set_app', {project, primary_color: '#12'});
    assert.equal(refused.text, 'primary_color is a colour like #3B82F6, not #12');
    const version = await call('set_version', {project, version: '1.4', bump: 'minor', android_version_code: 0});
    assert.equal(version.json.version, '1.5.0');
    assert.equal(version.json.android_version_code, 1);
    const langs = await call('set_languages', {project, add: ['fr-FR']});
    assert.deepEqual(langs.json.languages, [{code: 'en-US', name: 'English'}, {code: 'fr-FR', name: 'French'}]);
    const screens = await call(
        'set_screens', {project, locale: 'fr-FR', add: [{path: join(project, 'shot.png'), title: 'Bonjour'}]});
    assert.equal(screens.json[0].title, 'Bonjour');
    const text = await call('set_store_text', {project, locale: 'fr-FR', keywords: 'port, mer'});
    assert.deepEqual(text.json.keywords, {chars: 9, limit: 100, text: 'port, mer'});
    const full = await call('get_project', {project, language: 'fr-FR'});
    assert.equal(full.json.store_text['fr-FR'].keywords.text, 'port, mer');
    assert.equal(full.json.store_text['en-US'].keywords.text, undefined);
    const build = await call('build', {project, target: 'apk'});
    assert.equal(build.error, true);
    assert.match(build.text, /^build_apk\.sh is not in the project folder\./);
  });

  await step('state file', () => {
    const state = JSON.parse(readFileSync(join(project, 'dravenholt.json'), 'utf8'));
    assert.equal(state.app_name, 'Harbor');
    assert.equal(state.android_bundle_id, 'com.acme.harbor');
    assert.equal(state.play_track, 'beta');
    assert.equal(state.version, '1.5.0');
    assert.equal(state.android_version_code, 1);
    assert.deepEqual(state.locales, ['en-US', 'fr-FR']);
    assert.deepEqual(state.locale_sources['fr-FR'], [join(project, 'shot.png')]);
    assert.equal(state.store_texts['fr-FR'].keywords, 'port, mer');
  });

  await step('builds', async () => {
    const app = await call('set_app', {project: myapp, app_name: 'My App', project_slug: 'myapp', android_package: 'com.acme.myapp'});
    assert.equal(app.error, false, app.text);
    const version = await call('set_version', {project: myapp, version: '1.2.0', android_version_code: 12});
    assert.equal(version.error, false, version.text);

    const aab = await call('build', {project: myapp, target: 'aab'});
    assert.equal(aab.error, false, aab.text);
    assert.equal(aab.json.built, join(myapp, 'myapp_release.aab'));
    assert.deepEqual(aab.json.numbers, {next_android_version_code: 13, next_ios_build_number: version.json.ios_build_number});
    assert.equal(aab.json.log.at(-1), `✅ Signed AAB: ${join(myapp, 'myapp_release.aab')}`);
    assert.ok(aab.json.log.every((line) => !line.includes('upload-pass')));

    const apk = await call('build', {project: myapp, target: 'apk'});
    assert.equal(apk.error, false, apk.text);
    assert.equal(apk.json.built, join(myapp, 'myapp-debug.apk'));
    assert.equal(apk.json.numbers.next_android_version_code, 13);
    assert.ok(apk.json.log.includes('✍️  Aligned and signed with the debug key'), apk.json.log.join('\n'));
    const verified = execFileSync('apksigner', ['verify', join(myapp, 'myapp-debug.apk')], {encoding: 'utf8'});
    assert.doesNotMatch(verified, /DOES NOT VERIFY/);

    const state = JSON.parse(readFileSync(join(myapp, 'dravenholt.json'), 'utf8'));
    assert.equal(state.android_version_code, 13);
    assert.equal(readFileSync(fakes.revealed, 'utf8'), `${myapp}\n${myapp}\n`);
  });

  await step('only protocol lines on standard output', () => assert.deepEqual(protocolErrors, []));
} finally {
  await client.close();
  rmSync(home, {recursive: true, force: true});
}
console.log(`${passed} passed, ${process.exitCode ? 'some' : 0} failed`);
