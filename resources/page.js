// The page script: applies the renderer's patch lists to the document and sends events, script
// results and script messages back to the program. Loaded at document start.
//
// Patch operations (one JSON array per flush, nodes addressed by id; 0 is the #app element):
//   ["element", id, tag, ns|null]  ["text", id, text]  ["set_text", id, text]
//   ["attr", id, name, value]  ["remove_attr", id, name]  ["prop", id, name, value, expected?]
//   ["insert", parent, id, before|0]  ["remove", id]  ["listen", id, event, flags]  ["unlisten", id, event]
// Messages to the program (JSON texts through the "drv" message handler):
//   {"event": name, "id": id, "data": {"value", "checked", "key", "target"}}   (target: the node the event
//   happened at, when it is one of ours; a "scroll" adds "scrollTop", "clientHeight", "scrollHeight")
//   {"eval": n, "ok": true, "value": v}  {"eval": n, "ok": false, "error": text}  {"send": n, "value": v}
//   {"ready": true}
// Text only ever becomes text nodes or attribute values: nothing here parses markup.
// A "prop" with `expected` belongs to a form control: it is set only while the control still holds
// `expected`, what the program last heard from it. Otherwise the user has typed since, that newer
// input is on its way to the program, and the program's answer to it comes next.
(() => {
  'use strict';
  if (window.drv) return;

  const STOP_PROPAGATION = 1;
  const PREVENT_DEFAULT = 2;
  // Events that do not bubble are caught on their way down instead.
  const NON_BUBBLING = new Set(['focus', 'blur', 'mouseenter', 'mouseleave', 'load', 'error', 'scroll', 'toggle']);

  const nodes = new Map();
  const delegated = new Set();
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  function post(message) {
    const text = JSON.stringify(message);
    if (window.drvTransport) {
      window.drvTransport(text);
    } else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.drv) {
      window.webkit.messageHandlers.drv.postMessage(text);
    }
  }

  function mountPoint() {
    let app = document.getElementById('app');
    if (!app) {
      app = document.createElement('div');
      app.setAttribute('id', 'app');
      document.body.appendChild(app);
    }
    app.__drvId = 0;
    return app;
  }

  function node(id) {
    if (id === 0 && !nodes.has(0)) nodes.set(0, mountPoint());
    const n = nodes.get(id);
    if (n === undefined) throw new Error('drv: no node ' + id);
    return n;
  }

  function created(id, n) {
    n.__drvId = id;
    nodes.set(id, n);
  }

  // Forgets the ids of a removed subtree: work in proportion to what was removed.
  function forget(root) {
    const stack = [root];
    while (stack.length) {
      const n = stack.pop();
      if (n.__drvId !== undefined) nodes.delete(n.__drvId);
      for (let c = n.firstChild; c; c = c.nextSibling) stack.push(c);
    }
  }

  function eventData(event) {
    const t = event.target || {};
    const data = {};
    if (typeof t.value === 'string') data.value = t.value;
    if (typeof t.checked === 'boolean') {
      data.checked = t.checked;
      if (event.type === 'change' && (t.type === 'checkbox' || t.type === 'radio')) data.value = String(t.checked);
    }
    if (typeof event.key === 'string') data.key = event.key;
    if (t.__drvId !== undefined) data.target = t.__drvId;
    if (event.type === 'scroll' && typeof t.scrollTop === 'number') {
      data.scrollTop = t.scrollTop;
      data.clientHeight = t.clientHeight;
      data.scrollHeight = t.scrollHeight;
    }
    return data;
  }

  // Sets a control's value, leaving the caret and the selection where the user had them.
  function setValue(n, value) {
    const caret = n === document.activeElement && typeof n.selectionStart === 'number';
    const start = caret ? n.selectionStart : 0;
    const end = caret ? n.selectionEnd : 0;
    const direction = caret ? n.selectionDirection : undefined;
    n.value = value;
    if (caret) n.setSelectionRange(Math.min(start, value.length), Math.min(end, value.length), direction);
  }

  // One listener per event type: walks from the target up, telling the program about every node
  // that listens, until one asks to stop.
  function onEvent(event) {
    let data = null;
    for (let n = event.target; n; n = n.parentNode) {
      const listens = n.__drvListen;
      if (!listens || !(event.type in listens)) continue;
      const flags = listens[event.type];
      if (flags & PREVENT_DEFAULT) event.preventDefault();
      if (data === null) data = eventData(event);
      post({ event: event.type, id: n.__drvId, data });
      if (flags & STOP_PROPAGATION) {
        event.stopPropagation();
        break;
      }
    }
  }

  function delegate(type) {
    if (delegated.has(type)) return;
    delegated.add(type);
    document.addEventListener(type, onEvent, NON_BUBBLING.has(type));
  }

  const ops = {
    element(id, tag, ns) {
      created(id, ns ? document.createElementNS(ns, tag) : document.createElement(tag));
    },
    text(id, text) {
      created(id, document.createTextNode(text));
    },
    set_text(id, text) {
      node(id).data = text;
    },
    attr(id, name, value) {
      node(id).setAttribute(name, value);
    },
    remove_attr(id, name) {
      node(id).removeAttribute(name);
    },
    prop(id, name, value, expected) {
      const n = node(id);
      if (n[name] === value) return;
      if (expected !== undefined && n[name] !== expected) return;
      if (name === 'value') setValue(n, value);
      else n[name] = value;
    },
    insert(parent, id, before) {
      node(parent).insertBefore(node(id), before ? node(before) : null);
    },
    remove(id) {
      const n = node(id);
      if (n.parentNode) n.parentNode.removeChild(n);
      forget(n);
    },
    listen(id, event, flags) {
      const n = node(id);
      if (!n.__drvListen) n.__drvListen = Object.create(null);
      n.__drvListen[event] = flags;
      delegate(event);
    },
    unlisten(id, event) {
      const n = node(id);
      if (n.__drvListen) delete n.__drvListen[event];
    },
  };

  function apply(patches) {
    for (const p of patches) {
      const op = ops[p[0]];
      if (!op) throw new Error('drv: unknown patch ' + p[0]);
      op(p[1], p[2], p[3], p[4]);
    }
  }

  function jsonValue(v) {
    return v === undefined ? null : JSON.parse(JSON.stringify(v));
  }

  // Runs a script as the body of an async function; `drv.send(v)` inside it sends values back.
  function evaluate(id, script) {
    const channel = { send: (v) => post({ send: id, value: jsonValue(v) }) };
    let run;
    try {
      run = new AsyncFunction('drv', script);
    } catch (e) {
      post({ eval: id, ok: false, error: String((e && e.message) || e) });
      return;
    }
    run(channel).then(
      (v) => {
        try {
          post({ eval: id, ok: true, value: jsonValue(v) });
        } catch (e) {
          post({ eval: id, ok: false, error: 'the result is not JSON: ' + String((e && e.message) || e) });
        }
      },
      (e) => post({ eval: id, ok: false, error: String((e && e.message) || e) }),
    );
  }

  window.drv = { apply, eval: evaluate };

  function ready() {
    post({ ready: true });
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();
