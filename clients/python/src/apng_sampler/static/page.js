// The page: a file chosen or dropped is posted to /v1/info for its timeline, then to
// /v1/sample for the picture at the slider's time (or at a frame, stepping), and to /v1/sheet
// for a contact sheet. Only one sample is asked for at a time: a slider that moves on while
// one is on its way asks again for where it stopped, once that one is back.
"use strict";

const $ = (id) => document.getElementById(id);
const state = { file: null, info: null, frame: null, busy: false, wanted: null, shown: null };

function seconds(value) {
  return `${Number(value.toPrecision(6))} s`;
}

function bytes(n) {
  if (n < 1024) return `${n} bytes`;
  return `${(n / 1024).toFixed(1)} KiB (${n.toLocaleString("en")} bytes)`;
}

function loopCount(info) {
  if (info.num_plays === null) return "none given: loops for ever";
  if (info.num_plays === 0) return "0: loops for ever";
  return info.num_plays === 1 ? "1: plays once" : `${info.num_plays}: plays ${info.num_plays} times`;
}

async function post(path, query) {
  const url = `${path}?${new URLSearchParams(query)}`;
  for (;;) {
    const response = await fetch(url, { method: "POST", body: state.file });
    if (response.status !== 503) return response;
    const wait = Number(response.headers.get("Retry-After") || "1");
    $("status").textContent = "the service is busy; asking again";
    await new Promise((done) => setTimeout(done, 1000 * wait));
  }
}

async function failure(response) {
  let body = {};
  try { body = await response.json(); } catch (e) { /* not JSON: the status says it */ }
  return { status: response.status, reason: body.reason, message: body.message || response.statusText };
}

function showRefusal(problem) {
  $("animation").hidden = true;
  $("refusal").hidden = false;
  $("refusal-message").textContent = problem.message;
  $("refusal-reason").textContent = problem.reason || "unknown";
}

async function openFile(file) {
  state.file = file;
  state.info = null;
  state.shown = null;
  $("refusal").hidden = true;
  $("status").textContent = `reading ${file.name}`;
  const response = await post("/v1/info", {});
  if (!response.ok) {
    const problem = await failure(response);
    if (response.status === 422 || response.status === 413) return showRefusal(problem);
    $("status").textContent = problem.message;
    return;
  }
  const info = await response.json();
  state.info = info;
  $("name").textContent = file.name;
  $("length").textContent = bytes(file.size);
  $("size").textContent = `${info.width} × ${info.height}`;
  $("frame-count").textContent = String(info.frame_count);
  $("frame-total").textContent = String(info.frame_count);
  $("loops").textContent = loopCount(info);
  $("duration").textContent = seconds(info.total_duration);
  const slider = $("slider");
  slider.max = String(info.total_duration);
  slider.value = "0";
  $("sheet").hidden = true;
  $("animation").hidden = false;
  zoom();
  await sampleAt({ time: 0 });
}

// One sample at a time; the last one asked for while it runs follows it.
async function sampleAt(query) {
  state.wanted = query;
  if (state.busy) return;
  state.busy = true;
  try {
    while (state.wanted !== null) {
      const asked = state.wanted;
      state.wanted = null;
      await fetchSample(asked);
    }
  } finally {
    state.busy = false;
  }
}

async function fetchSample(query) {
  const response = await post("/v1/sample", query);
  if (!response.ok) {
    const problem = await failure(response);
    if (response.status === 422) return showRefusal(problem);
    $("status").textContent = problem.message;
    return;
  }
  const frame = Number(response.headers.get("X-Frame"));
  const animating = response.headers.get("X-Animating") === "true";
  const next = Number(response.headers.get("X-Next-Change"));
  const picture = $("picture");
  const old = picture.src;
  picture.src = URL.createObjectURL(await response.blob());
  if (old.startsWith("blob:")) URL.revokeObjectURL(old);
  picture.dataset.frame = String(frame);
  picture.dataset.query = new URLSearchParams(query).toString();
  state.frame = frame;
  $("frame-number").textContent = String(frame);
  $("next-change").textContent = animating ? `next change at ${seconds(next)}` : "the animation has stopped";
  $("status").textContent = "";
}

function onSlider() {
  const time = Number($("slider").value);
  $("time").textContent = seconds(time);
  sampleAt({ time: String(time) });
}

function step(by) {
  if (!state.info || state.frame === null) return;
  const frames = state.info.frames;
  const to = Math.min(frames.length - 1, Math.max(0, state.frame + by));
  $("slider").value = String(frames[to].start);
  $("time").textContent = seconds(frames[to].start);
  sampleAt({ frame: String(to) });
}

function zoom() {
  if (!state.info) return;
  const factor = Number($("zoom").value);
  $("picture").width = state.info.width * factor;
  $("picture").height = state.info.height * factor;
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

async function showSheet() {
  const count = Math.min(64, Math.max(1, Math.round(Number($("sheet-count").value)) || 12));
  $("status").textContent = "making the contact sheet";
  // Cells about the picture's size (never enlarged), wide enough for their labels.
  const cell = `${clamp(state.info.width, 120, 160)}x${clamp(state.info.height, 48, 160)}`;
  const query = { count: String(count), columns: String(Math.min(count, 4)), cell, labels: "1" };
  const response = await post("/v1/sheet", query);
  if (!response.ok) {
    $("status").textContent = (await failure(response)).message;
    return;
  }
  const sheet = $("sheet");
  if (sheet.src.startsWith("blob:")) URL.revokeObjectURL(sheet.src);
  sheet.src = URL.createObjectURL(await response.blob());
  sheet.hidden = false;
  $("status").textContent = "";
}

function setUp() {
  $("file").addEventListener("change", (e) => { if (e.target.files.length) openFile(e.target.files[0]); });
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    if (e.dataTransfer.files.length) openFile(e.dataTransfer.files[0]);
  });
  $("slider").addEventListener("input", onSlider);
  $("prev").addEventListener("click", () => step(-1));
  $("next").addEventListener("click", () => step(1));
  $("zoom").addEventListener("change", zoom);
  $("sheet-button").addEventListener("click", showSheet);
}

setUp();
