// Connects to the core like the real pages do, so a build without them still starts.
(function () {
  const script = document.createElement('script');
  script.src = '/qwebchannel.js';
  script.onload = function () {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      channel.objects.core.invoke('0', 'get_snapshot', '{}');
    });
  };
  document.head.appendChild(script);
})();
