// A small DOM for running the page script under Node.js. Nodes are linked lists, as in a
// browser, and count how often they are touched so a test can prove an operation left them
// alone. Only what the page script uses is here.
'use strict';

class FakeNode {
  constructor(ownerDocument) {
    this.ownerDocument = ownerDocument;
    this.parentNode = null;
    this.firstChild = null;
    this.lastChild = null;
    this.nextSibling = null;
    this.previousSibling = null;
    this.touches = 0;
    this.childListReads = 0;
  }

  get childNodes() {
    this.childListReads++;
    const out = [];
    for (let c = this.firstChild; c; c = c.nextSibling) out.push(c);
    return out;
  }

  insertBefore(node, ref) {
    if (ref && ref.parentNode !== this) throw new Error('insertBefore: reference is not a child');
    if (node.parentNode) node.parentNode.removeChild(node);
    node.touches++;
    if (ref) ref.touches++;
    node.parentNode = this;
    node.nextSibling = ref;
    node.previousSibling = ref ? ref.previousSibling : this.lastChild;
    if (node.previousSibling) node.previousSibling.nextSibling = node;
    else this.firstChild = node;
    if (ref) ref.previousSibling = node;
    else this.lastChild = node;
    return node;
  }

  appendChild(node) {
    return this.insertBefore(node, null);
  }

  removeChild(node) {
    if (node.parentNode !== this) throw new Error('removeChild: not a child');
    node.touches++;
    if (node.previousSibling) {
      node.previousSibling.nextSibling = node.nextSibling;
      node.previousSibling.touches++;
    } else {
      this.firstChild = node.nextSibling;
    }
    if (node.nextSibling) {
      node.nextSibling.previousSibling = node.previousSibling;
      node.nextSibling.touches++;
    } else {
      this.lastChild = node.previousSibling;
    }
    node.parentNode = node.nextSibling = node.previousSibling = null;
    return node;
  }

  get textContent() {
    if (this.nodeType === 3) return this.data;
    let s = '';
    for (let c = this.firstChild; c; c = c.nextSibling) s += c.textContent;
    return s;
  }
}

class FakeText extends FakeNode {
  constructor(doc, data) {
    super(doc);
    this.nodeType = 3;
    this._data = String(data);
  }
  get data() {
    return this._data;
  }
  set data(v) {
    this.touches++;
    this._data = String(v);
  }
}

class FakeElement extends FakeNode {
  constructor(doc, tag, ns) {
    super(doc);
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.localName = tag;
    this.namespaceURI = ns || 'http://www.w3.org/1999/xhtml';
    this.attributes = new Map();
    this._value = '';
    this._checked = false;
    this._selection = [0, 0, 'none'];
  }
  setAttribute(name, value) {
    this.touches++;
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  removeAttribute(name) {
    this.touches++;
    this.attributes.delete(name);
  }
  get type() {
    return this.getAttribute('type') || '';
  }
  // A browser keeps value and checked on the node, apart from the attributes.
  get value() {
    return this._value;
  }
  set value(v) {
    this.touches++;
    this._value = String(v);
    this._selection = [this._value.length, this._value.length, 'none'];  // the caret jumps to the end
  }
  // Text fields keep a caret and a selection; other elements have none (null).
  get selectionStart() {
    return this._textField() ? this._selection[0] : null;
  }
  get selectionEnd() {
    return this._textField() ? this._selection[1] : null;
  }
  get selectionDirection() {
    return this._textField() ? this._selection[2] : null;
  }
  setSelectionRange(start, end, direction) {
    this._selection = [start, end, direction || 'none'];
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  _textField() {
    return this.localName === 'textarea' || (this.localName === 'input' && ['', 'text', 'password'].includes(this.type));
  }
  get checked() {
    return this._checked;
  }
  set checked(v) {
    this.touches++;
    this._checked = !!v;
  }
}

class FakeDocument extends FakeNode {
  constructor() {
    super(null);
    this.nodeType = 9;
    this.readyState = 'complete';
    this.activeElement = null;
    this.listeners = [];
    this.documentElement = new FakeElement(this, 'html');
    this.body = new FakeElement(this, 'body');
    this.appendChild(this.documentElement);
    this.documentElement.appendChild(this.body);
  }
  createElement(tag) {
    return new FakeElement(this, tag);
  }
  createElementNS(ns, tag) {
    return new FakeElement(this, tag, ns);
  }
  createTextNode(text) {
    return new FakeText(this, text);
  }
  getElementById(id) {
    const stack = [this.documentElement];
    while (stack.length) {
      const n = stack.pop();
      if (n.nodeType === 1 && n.getAttribute('id') === id) return n;
      for (let c = n.firstChild; c; c = c.nextSibling) stack.push(c);
    }
    return null;
  }
  addEventListener(type, fn, capture) {
    this.listeners.push({ type, fn, capture: !!(capture && (capture === true || capture.capture)) });
  }
  // Dispatches an event at `target` as a browser would reach the document's listeners:
  // capturing ones first, then (for bubbling events) the bubbling ones.
  dispatch(target, type, extra) {
    const event = Object.assign(
      {
        type,
        target,
        defaultPrevented: false,
        propagationStopped: false,
        preventDefault() {
          this.defaultPrevented = true;
        },
        stopPropagation() {
          this.propagationStopped = true;
        },
      },
      extra || {},
    );
    for (const l of this.listeners.filter((l) => l.type === type && l.capture)) l.fn(event);
    for (const l of this.listeners.filter((l) => l.type === type && !l.capture)) l.fn(event);
    return event;
  }
}

function install() {
  const document = new FakeDocument();
  const window = { document };
  globalThis.window = window;
  globalThis.document = document;
  return { window, document };
}

module.exports = { install, FakeElement, FakeText };
