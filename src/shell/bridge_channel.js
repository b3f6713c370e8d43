// Runs in an isolated world after qwebchannel.js: the only place that holds the channel. It
// forwards the page's requests to the shell and the shell's messages to the page, as text.
'use strict';
(function () {
  const transport = window.qt && window.qt.webChannelTransport;
  if (!transport) {
    console.error('Quorvel bridge: no channel transport in this page');
    return;
  }
  let send = null;
  const queue = [];
  window.addEventListener('quorvel:request', (e) => {
    if (typeof e.detail !== 'string') return;
    if (send) send(e.detail); else queue.push(e.detail);
  });
  const channel = new QWebChannel(transport, () => {
    const bridge = channel.objects.quorvel;
    bridge.message.connect((text) => {
      window.dispatchEvent(new CustomEvent('quorvel:message', { detail: text }));
    });
    send = (text) => bridge.request(text);
    for (const text of queue.splice(0)) send(text);
  });
  // The channel's answer to a call made by the document this one replaced can still arrive; it
  // has no caller here and is dropped instead of failing inside the channel client.
  const deliver = transport.onmessage;
  transport.onmessage = (message) => {
    let data = message.data;
    if (typeof data === 'string') {
      try { data = JSON.parse(data); } catch (e) { return; }
    }
    if (data && data.type === QWebChannelMessageTypes.response && typeof channel.execCallbacks[data.id] !== 'function') return;
    deliver(message);
  };
})();
