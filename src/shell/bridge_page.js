// Runs in the page's own world before any of its scripts. The channel lives in an isolated
// world (channel.js); the two talk through DOM events carrying JSON text, so page scripts reach
// the shell only through the requests the shell itself checks.
(function () {
  'use strict';
  if (window.__QUORVEL__) return;

  // Replies are broadcast to whatever document the page holds when they arrive; a reply meant
  // for the document this one replaced must not resolve one of ours, so ids carry this
  // document's own prefix.
  const session = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  let nextListener = 1;

  const post = (msg) => {
    window.dispatchEvent(new CustomEvent('quorvel:request', { detail: JSON.stringify(msg) }));
  };
  const request = (msg) => new Promise((resolve, reject) => {
    const id = session + ':' + nextId++;
    pending.set(id, { resolve, reject });
    post(Object.assign({ id }, msg));
  });
  window.addEventListener('quorvel:message', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (err) { return; }
    if (m.kind === 'reply') {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(m.value); else p.reject(m.error);
    } else if (m.kind === 'event') {
      const handlers = listeners.get(m.event);
      if (!handlers) return;
      for (const handler of Array.from(handlers.values())) {
        try { handler({ event: m.event, payload: m.payload }); } catch (err) { console.error(err); }
      }
    }
  });

  const api = Object.freeze({
    invoke: (cmd, args) => request({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args }),
    call: (op, args) => request({ kind: 'op', op: String(op), args: args === undefined ? {} : args }),
    emit: (event, payload) => request({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload }),
    listen: (event, handler) => {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      const id = nextListener++;
      listeners.get(name).set(id, handler);
      return () => { const m = listeners.get(name); if (m) m.delete(id); };
    },
    osType: '__QUORVEL_OS_TYPE__',
    // The interface language the program chose before the page loaded ("en", "sl", "sr", "qps"):
    // the stored choice's plain copy, else the system's language. The page's first paint uses it.
    language: '__QUORVEL_LANGUAGE__',
  });
  Object.defineProperty(window, '__QUORVEL__', { value: api, writable: false, configurable: false });

  // Links meant for a new window (target _blank, or Ctrl/Shift held) open in the default
  // handler instead, for web, mail and telephone addresses. Listening on window in the bubble
  // phase lets the page's own handlers go first.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.composedPath ? e.composedPath()[0] : e.target;
    const link = start && start.closest ? start.closest('a[href]') : null;
    if (!link) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch (err) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    api.call('opener.openUrl', { url: url.href }).catch((err) => console.warn('open link failed:', err));
  });
})();
