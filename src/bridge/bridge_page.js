(function () {
  "use strict";
  const token = "@TOKEN@";
  const channel = window.webkit.messageHandlers.@CHANNEL@;
  const postMessage = channel.postMessage;
  const apply = Reflect.apply;
  const post = (message) => apply(postMessage, channel, [message]);
  const PART = 262144;

  // Parts go and come with a few dozen in flight: the shell answers them a couple of
  // milliseconds' worth per turn of its loop, and takes in the requests that arrived together in
  // one go, so hundreds at once would hold up its loop. The results keep their order.
  const IN_FLIGHT = 32;
  async function inTurn(count, step) {
    const results = new Array(count);
    let next = 0;
    const lane = async () => {
      while (next < count) {
        const index = next++;
        results[index] = await step(index);
      }
    };
    const lanes = [];
    for (let i = 0; i < Math.min(IN_FLIGHT, count); i++) lanes.push(lane());
    await Promise.all(lanes);
    return results;
  }

  // A long text travels in parts put ahead of the invocation, which then names the upload.
  let nextUpload = 1;
  async function stage(text) {
    if (text.length <= PART) return { text };
    const upload = nextUpload++;
    const pieces = [];
    let start = 0;
    while (start < text.length) {
      let end = Math.min(start + PART, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      pieces.push(text.slice(start, end));
      start = end;
    }
    await inTurn(pieces.length, (index) => post({ t: token, op: "put", upload, index, text: pieces[index] }));
    return { upload, count: pieces.length };
  }

  // Long string arguments (data URLs) travel as their own text, outside the JSON, which the
  // shell would otherwise have to parse character by character.
  function splitLongStrings(args) {
    const strings = [];
    if (args === null || typeof args !== "object" || Array.isArray(args)) return [args, strings];
    const proto = Object.getPrototypeOf(args);
    if (proto !== Object.prototype && proto !== null) return [args, strings];
    let rest = args;
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (typeof value !== "string" || value.length <= PART) continue;
      if (rest === args) rest = { ...args };
      delete rest[key];
      strings.push([key, value]);
    }
    return [rest, strings];
  }

  async function send(cmd, kind, text, strings) {
    const message = { t: token, op: "invoke", cmd, kind, ...(await stage(text)) };
    if (strings.length)
      message.strings = await Promise.all(strings.map(async ([key, value]) => ({ key, ...(await stage(value)) })));
    return post(message);
  }

  async function receive(reply) {
    let text = reply.text;
    if (reply.parts !== undefined)
      text = (await inTurn(reply.parts, (index) => post({ t: token, op: "take", id: reply.id, index }))).join("");
    return reply.kind === "string" ? text : JSON.parse(text);
  }

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  const errorText = (e) => String(e !== null && typeof e === "object" && "message" in e ? e.message : e);

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let kind = "json";
      let text;
      let strings = [];
      try {
        const bytes = bytesOf(args);
        if (bytes) {
          kind = "bytes";
          text = bytes.toBase64();
        } else {
          const [rest, long] = splitLongStrings(args === undefined ? {} : args);
          text = JSON.stringify(rest) ?? "null";
          strings = long;
        }
      } catch (e) {
        reject(errorText(e));
        return;
      }
      send(String(cmd), kind, text, strings)
        .then(async (reply) => {
          const value = await receive(reply);
          if (reply.ok) resolve(value);
          else reject(value);
        })
        .catch((e) => reject(errorText(e)));
    });
  }

  const listeners = new Map();
  let nextListener = 1;
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    const id = nextListener++;
    let group = listeners.get(name);
    if (!group) {
      group = new Map();
      listeners.set(name, group);
    }
    // Kept at once. The shell sends events of a name only while the page listens to it, from the
    // moment it has the subscription, which is before the promise below resolves.
    group.set(id, handler);
    const forget = () => {
      const current = listeners.get(name);
      if (!current || !current.delete(id)) return false;
      if (current.size === 0) listeners.delete(name);
      return true;
    };
    const unlisten = () => {
      if (forget()) invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(() => {});
    };
    return invoke("plugin:event|listen", { event: name, handler: id }).then(
      () => unlisten,
      (error) => {
        forget();
        throw error;
      });
  }

  function deliver(event, payload) {
    const group = listeners.get(event);
    if (!group) return;
    for (const handler of Array.from(group.values())) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // A batch of events from the shell, names and payloads in turn, oldest first, then the batch's
  // number. What one event's listeners do cannot keep the later events from theirs.
  function deliverBatch(events) {
    for (let i = 0; i + 1 < events.length; i += 2) {
      try {
        deliver(events[i], events[i + 1]);
      } catch (e) {}
    }
  }

  // The shell holds back what can wait (the engine's socket) while the page is far behind: it
  // learns here, once per run of batches, the number of the last one handed out. A batch ends in
  // its number, counted by the shell across pages, so an old page that still runs a few after a
  // reload has begun says which ones it took, and the new page's count is its own.
  const eventsChannel = window.webkit.messageHandlers.@EVENTS_CHANNEL@;
  const postDelivered = eventsChannel.postMessage;
  let handedOut = 0;
  let told = 0;
  function tellHandedOut() {
    if (told === handedOut) return;
    told = handedOut;
    apply(postDelivered, eventsChannel, [{ t: token, n: handedOut }]);
  }

  // The shell keeps batches small; a flood of them is handed out a few milliseconds at a time,
  // each batch whole, the later ones waiting behind, so the order holds. A slice is a run of
  // batches with no pause between them. Between two slices the page goes on at once, unless its
  // last frame is long past: then it first lets one be drawn, since the shell's messages
  // otherwise go ahead of drawing. A batch starts a slice of its own only once a timer has run
  // since the last delivery: that the clock shows a pause proves nothing on a busy machine,
  // where the page's thread may have been held off while the shell's next message and its
  // timers both fell due, and the message goes first.
  const SLICE_MS = 8;
  const FRAME_DUE_MS = 40;
  const waiting = [];
  let sliceAsked = false;
  let delivering = false;
  let sliceStart = -Infinity;
  let deliveries = 0;
  let settled = 0;
  let lastFrame = 0;
  let watching = false;
  const watchFrames = () => {
    lastFrame = performance.now();
    watching = waiting.length > 0;
    if (watching) requestAnimationFrame(watchFrames);
  };
  function nextSlice() {
    sliceAsked = true;
    if (!watching) {
      watching = true;
      lastFrame = performance.now();
      requestAnimationFrame(watchFrames);
    }
    if (performance.now() - lastFrame < FRAME_DUE_MS) setTimeout(deliverSlice, 0);
    else requestAnimationFrame(() => setTimeout(deliverSlice, 0));
  }
  function deliverWaiting(fresh) {
    delivering = true;
    try {
      while (waiting.length) {
        if (!fresh && performance.now() - sliceStart >= SLICE_MS) {
          nextSlice();
          return;
        }
        fresh = false;
        const batch = waiting.shift();
        deliverBatch(batch);
        handedOut = batch[batch.length - 1];
      }
    } finally {
      delivering = false;
      tellHandedOut();
      const delivery = ++deliveries;
      setTimeout(() => (settled = Math.max(settled, delivery)), 0);
    }
  }
  function deliverSlice() {
    sliceAsked = false;
    sliceStart = performance.now();
    deliverWaiting(true);
  }
  function deliverAll(events) {
    waiting.push(events);
    if (sliceAsked || delivering) return;
    const fresh = settled === deliveries;
    if (fresh) sliceStart = performance.now();
    deliverWaiting(fresh);
  }

  Object.defineProperty(window, "__ombrevia_events", { value: deliverAll });
  const config = Object.freeze(@CONFIG@);
  Object.defineProperty(window, "ombrevia", { value: Object.freeze({ invoke, listen, config }), enumerable: true });
})();
