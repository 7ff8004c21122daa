// The page's sockets for net/socket_web.cpp: each one is a WebSocket to the host that served the
// page, at /taluvo, wss:// when the page came over https. The server sends each line as one text
// frame and takes the bytes of our text frames as one stream, so the C++ side sees the bytes of
// a TCP connection.
//
// Everything runs on the page's one thread. What arrived stays here until the program takes it;
// every event of a socket calls the program's taluvo_socket_event(fd), and a program waiting
// for a socket to open sleeps (Asyncify) until it does.
mergeInto(LibraryManager.library, {
  $TaluvoSockets: {
    // A socket's states.
    CONNECTING: 0,
    OPEN: 1,
    CLOSED: 2, // by either side, after it was open
    FAILED: 3,

    // Results besides a count; net/socket_web.cpp names the same numbers.
    FAILURE: -1,
    NOTHING_YET: -2, // taluvo_socket_take: nothing has arrived; taluvo_socket_send: buffer full

    // fd -> {ws, state, queue of Uint8Array, offset into the first, waiters}
    channels: null,
    // Descriptors count from 3, as if stdin, stdout and stderr were taken.
    nextFd: 3,

    get: function(fd) {
      return TaluvoSockets.channels && TaluvoSockets.channels.get(fd);
    },

    // A state change or new bytes, always from the WebSocket's own events: whoever waits is
    // woken, and the program is told.
    changed: function(fd, c) {
      const waiters = c.waiters;
      c.waiters = [];
      for (const wake of waiters) wake();
      Module["_taluvo_socket_event"](fd);
    },
  },

  taluvo_socket_open__deps: ["$TaluvoSockets"],
  taluvo_socket_open: function() {
    if (!TaluvoSockets.channels) TaluvoSockets.channels = new Map();
    const fd = TaluvoSockets.nextFd++;
    TaluvoSockets.channels.set(fd, {
      ws: null, state: TaluvoSockets.CONNECTING, queue: [], offset: 0, waiters: [],
    });
    return fd;
  },

  // Starts the WebSocket; 0 when the browser refuses to make one.
  taluvo_socket_connect__deps: ["$TaluvoSockets"],
  taluvo_socket_connect: function(fd) {
    const S = TaluvoSockets;
    const c = S.get(fd);
    if (!c || c.ws) return 0;
    const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/taluvo";
    let ws;
    try {
      ws = new WebSocket(url);
    } catch (e) {
      return 0;
    }
    ws.binaryType = "arraybuffer";
    // A socket closed here stays in its state; only a live one reports.
    const live = () => S.get(fd) === c;
    ws.onopen = () => {
      if (c.state === S.CONNECTING) c.state = S.OPEN;
      if (live()) S.changed(fd, c);
    };
    ws.onmessage = (e) => {
      if (c.state !== S.OPEN) return;
      const bytes = typeof e.data === "string" ? new TextEncoder().encode(e.data)
        : new Uint8Array(e.data);
      if (!bytes.length) return;
      c.queue.push(bytes);
      if (live()) S.changed(fd, c);
    };
    ws.onerror = () => {
      if (c.state < S.CLOSED) c.state = S.FAILED;
      if (live()) S.changed(fd, c);
    };
    ws.onclose = () => {
      if (c.state < S.CLOSED) c.state = c.state === S.CONNECTING ? S.FAILED : S.CLOSED;
      if (live()) S.changed(fd, c);
    };
    c.ws = ws;
    return 1;
  },

  // Sleeps until the socket is no longer connecting or `ms` have passed: 1 open, 0 still
  // connecting, FAILURE otherwise. Every call goes through handleSleep, which also ends the
  // program's resumption here after a sleep.
  taluvo_socket_wait_open__deps: ["$TaluvoSockets", "$Asyncify"],
  taluvo_socket_wait_open: function(fd, ms) {
    const S = TaluvoSockets;
    const outcome = () => {
      const c = S.get(fd);
      if (!c) return S.FAILURE;
      return c.state === S.OPEN ? 1 : c.state === S.CONNECTING ? 0 : S.FAILURE;
    };
    return Asyncify.handleSleep((wakeUp) => {
      const c = S.get(fd);
      if (!c || c.state !== S.CONNECTING) {
        wakeUp(outcome());
        return;
      }
      let done = false;
      const wake = () => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        wakeUp(outcome());
      };
      const timer = setTimeout(wake, ms);
      c.waiters.push(wake);
    });
  },

  // Sends `size` bytes at `data` as one text frame: the count, FAILURE when the socket is not
  // open, NOTHING_YET when the browser holds more than `maxBuffered` bytes still unsent.
  taluvo_socket_send__deps: ["$TaluvoSockets"],
  taluvo_socket_send: function(fd, data, size, maxBuffered) {
    const S = TaluvoSockets;
    const c = S.get(fd);
    if (!c || c.state !== S.OPEN) return S.FAILURE;
    if (c.ws.bufferedAmount > maxBuffered) return S.NOTHING_YET;
    c.ws.send(new TextDecoder().decode(HEAPU8.subarray(data, data + size)));
    return size;
  },

  // Moves up to `size` bytes of what arrived to `buf`: the count; 0 once the socket is closed
  // and all is taken; FAILURE after a failure; NOTHING_YET while it is open and nothing is here.
  taluvo_socket_take__deps: ["$TaluvoSockets"],
  taluvo_socket_take: function(fd, buf, size) {
    const S = TaluvoSockets;
    const c = S.get(fd);
    if (!c) return S.FAILURE;
    if (c.queue.length) {
      const head = c.queue[0];
      const count = Math.min(size, head.length - c.offset);
      HEAPU8.set(head.subarray(c.offset, c.offset + count), buf);
      c.offset += count;
      if (c.offset === head.length) {
        c.queue.shift();
        c.offset = 0;
      }
      return count;
    }
    if (c.state === S.CLOSED) return 0;
    if (c.state === S.FAILED) return S.FAILURE;
    return S.NOTHING_YET;
  },

  // Ends the connection; the socket stays, closed. The WebSocket's own close event tells the
  // program later, never from inside this call.
  taluvo_socket_shutdown__deps: ["$TaluvoSockets"],
  taluvo_socket_shutdown: function(fd) {
    const S = TaluvoSockets;
    const c = S.get(fd);
    if (!c) return;
    if (c.ws) c.ws.close();
    if (c.state < S.CLOSED) c.state = S.CLOSED;
  },

  taluvo_socket_close__deps: ["$TaluvoSockets"],
  taluvo_socket_close: function(fd) {
    const S = TaluvoSockets;
    const c = S.get(fd);
    if (!c) return;
    if (c.ws) c.ws.close();
    S.channels.delete(fd);
  },

  // The host and port every socket connects to, as the page's address names them, in `buf`
  // (`size` bytes with the terminating zero); returns the bytes it needs without the zero.
  taluvo_page_host: function(buf, size) {
    const host = location.host;
    stringToUTF8(host, buf, size);
    return lengthBytesUTF8(host);
  },
});
