// Drives the Morvane tool server with the official MCP TypeScript SDK client
// over its Streamable HTTP transport: connect, list the 40 tools, call editing
// tools and read their effect back with get_timeline.
//
// Usage: node client.mjs <path of morvane_mcp_test_server>
// Exit 0 when every check holds, 1 on the first failed check, 77 when the SDK
// is not installed.

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";

let Client, StreamableHTTPClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js"));
} catch (e) {
  console.error("the MCP SDK is not installed in tests/node (run scripts/setup.sh):", e.message);
  process.exit(77);
}

const serverPath = process.argv[2];
if (!serverPath) {
  console.error("usage: node client.mjs <server executable>");
  process.exit(2);
}

const startServer = (args) => {
  const proc = spawn(serverPath, args, { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, MORVANE_MCP_PORT: "0" } });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("server did not start")), 20000);
    const lines = createInterface({ input: proc.stdout });
    lines.on("line", (line) => {
      const m = /^LISTENING (\d+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    proc.on("exit", (code) => reject(new Error(`server exited early with ${code}`)));
  });
  return { proc, ready };
};

const server = spawn(serverPath, [], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, MORVANE_MCP_PORT: "0" } });
const port = await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error("server did not start")), 20000);
  const lines = createInterface({ input: server.stdout });
  lines.on("line", (line) => {
    const m = /^LISTENING (\d+)$/.exec(line);
    if (m) {
      clearTimeout(timer);
      resolve(Number(m[1]));
    }
  });
  server.on("exit", (code) => reject(new Error(`server exited early with ${code}`)));
});

const textOf = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
};

let failed = false;
const client = new Client({ name: "morvane-conformance", version: "1.0.0" });
try {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: "Morvane", version: "0.1.0" });
  assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });
  await client.ping();

  const { tools } = await client.listTools();
  assert.equal(tools.length, 40, "40 tools");
  assert.equal(tools[0].name, "get_projects");
  assert.equal(new Set(tools.map((t) => t.name)).size, 40);
  for (const t of tools) assert.equal(t.inputSchema.type, "object", t.name);
  const captions = tools.find((t) => t.name === "add_captions");
  assert.equal(captions.inputSchema.properties.captions.items.type, "object");

  const call = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, false, `${name}: ${textOf(r)}`);
    return JSON.parse(textOf(r));
  };

  assert.deepEqual(await call("get_projects", {}), { projects: [{ active: true, name: "Untitled Project" }] });
  const media = (await call("get_media", {})).media;
  assert.equal(media.length, 2);
  const beach = media.find((m) => m.kind === "video");
  const song = media.find((m) => m.kind === "audio");

  const added = await call("add_clips", { media_ids: [beach.id, song.id], start_frame: 0 });
  assert.equal(added.ok, true);
  assert.equal(added.added_clip_ids.length, 2);
  const [videoID, audioID] = added.added_clip_ids;

  assert.equal((await call("set_clip_properties", { clip_id: videoID, opacity: 0.5, color: "#ff8000", position_x: 12.5 })).ok, true);
  assert.equal((await call("trim_clip", { clip_id: videoID, keep_from_frame: 30, keep_to_frame: 240, close_gap: true })).ok, true);
  const text = await call("add_text", { text: "Hello", align: "top", start_frame: "10" });
  assert.equal(text.ok, true);
  const blur = await call("add_blur", { style: "pixelate" });
  assert.equal((await call("set_blur_region", { clip_id: blur.clip_id, width: 300, intensity: 2 })).ok, true);
  assert.equal((await call("apply_effect", { clip_id: videoID, effect_type: "film grain" })).applied, "Film Grain");
  assert.equal((await call("set_track_state", { track_index: 3, muted: true })).ok, true);

  const timeline = await call("get_timeline", {});
  const clips = timeline.tracks.flatMap((t) => t.clips);
  const video = clips.find((c) => c.id === videoID);
  assert.equal(video.opacity, 0.5);
  assert.equal(video.fill_color, "#ff8000");
  assert.equal(video.start_frame, 0);
  assert.equal(video.duration_frames, 210);
  assert.deepEqual(video.effects, [{ type: "Film Grain", enabled: true }]);
  const title = clips.find((c) => c.id === text.clip_id);
  assert.equal(title.kind, "text");
  assert.equal(title.start_frame, 10);
  assert.equal(title.texts[0].content, "Hello");
  assert.ok(Math.abs(title.texts[0].position_y - 436.8) < 1e-9);
  const censor = clips.find((c) => c.id === blur.clip_id);
  assert.equal(censor.kind, "blur");
  assert.equal(censor.regions[0].width, 300);
  assert.ok(clips.some((c) => c.id === audioID && c.kind === "audio"));
  assert.equal(timeline.tracks[3].muted, true);

  // A missing required argument is a tool error, not a protocol error.
  const missing = await client.callTool({ name: "set_track_state", arguments: {} });
  assert.equal(missing.isError, true);
  assert.deepEqual(JSON.parse(textOf(missing)), { error: "missing argument: track_index" });
  // An unknown tool answers the executor's own object.
  const unknown = await client.callTool({ name: "Get_Timeline", arguments: {} });
  assert.equal(unknown.isError, false);
  assert.deepEqual(JSON.parse(textOf(unknown)), { error: "unknown_tool", name: "Get_Timeline" });

  // Undo takes the last edits back once they have settled into history.
  await new Promise((r) => setTimeout(r, 450));
  assert.equal((await call("undo", {})).ok, true);
  const after = await call("get_timeline", {});
  assert.equal(after.tracks[3].muted, false);

  await client.close();

  // A server with a real library: a file imported and a frame rendered, the
  // JPEG carried as Base64 in the tool's text.
  const dir = mkdtempSync(join(tmpdir(), "morvane-sdk-"));
  const movie = join(dir, "bars.mp4");
  const made = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
    "testsrc=size=320x180:rate=30:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", movie]);
  assert.equal(made.status, 0, "ffmpeg made the movie");
  const realServer = startServer(["--real"]);
  try {
    const realPort = await realServer.ready;
    const real = new Client({ name: "morvane-conformance-frames", version: "1.0.0" });
    await real.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${realPort}/mcp`)));
    const callReal = async (name, args) => JSON.parse(textOf(await real.callTool({ name, arguments: args })));
    const imported = await callReal("import_media", { url: movie });
    assert.equal(imported.ok, true, JSON.stringify(imported));
    assert.equal((await callReal("add_clips", { media_ids: [imported.asset.id], start_frame: 0 })).ok, true);
    const frames = await callReal("inspect_timeline", { frames: [0, 15], width: 160 });
    assert.equal(frames.ok, true, JSON.stringify(frames).slice(0, 200));
    assert.deepEqual(frames.frames.map((f) => f.frame), [0, 15]);
    for (const f of frames.frames) assert.ok(Buffer.from(f.jpeg_base64, "base64").subarray(0, 2).equals(Buffer.from([0xff, 0xd8])), "JPEG");
    await real.close();
  } finally {
    realServer.proc.stdin.end();
    realServer.proc.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  }
  console.log(`ok: SDK client passed against 127.0.0.1:${port}`);
} catch (e) {
  failed = true;
  console.error("FAILED:", e);
} finally {
  server.stdin.end();
  server.kill("SIGTERM");
}
process.exit(failed ? 1 : 0);
