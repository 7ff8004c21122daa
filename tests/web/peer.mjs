// A scripted stand-in for the game server: serves the page from its folder as a plain host
// would (no cross-origin isolation), and takes the page's WebSocket at /taluvo, where it answers
// the hello with whatever lines the running case gives it, or refuses it.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { WebSocketServer } from "ws";

import { TEST_HOST } from "./support.mjs";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",
  ".txt": "text/plain; charset=utf-8",
};

export async function startPeer(pageDir, port) {
  const peer = {
    received: [], // every line the page sent, in order
    socket: null, // the page's connection, once it has said hello
    onHello: null, // (hello) => lines to send back
    refuse: false, // true: every WebSocket is refused, as by a server that is down
  };
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, "http://x").pathname.slice(1) || "taluvo.html";
    const file = path.join(pageDir, name);
    if (!/^[A-Za-z0-9._-]+$/.test(name) || name.startsWith(".") || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[path.extname(name)] || "application/octet-stream",
      "Cache-Control": "no-store",
    });
    res.end(fs.readFileSync(file));
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    if (req.url !== "/taluvo" || peer.refuse) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.on("message", (data, isBinary) => {
        const line = data.toString("utf8");
        peer.received.push({ line, isBinary });
        let msg = null;
        try {
          msg = JSON.parse(line);
        } catch {
          return;
        }
        if (msg.type === "hello") {
          peer.socket = ws;
          for (const out of peer.onHello ? peer.onHello(msg) : []) peer.send(out);
        }
      });
    });
  });
  // One line of the game per text frame, its line end included.
  peer.send = (msg) => peer.socket.send(`${typeof msg === "string" ? msg : JSON.stringify(msg)}\n`);
  peer.reset = (onHello, { refuse = false } = {}) => {
    if (peer.socket) peer.socket.terminate();
    peer.socket = null;
    peer.received = [];
    peer.onHello = onHello;
    peer.refuse = refuse;
  };
  peer.close = () =>
    new Promise((resolve) => {
      for (const ws of wss.clients) ws.terminate();
      server.close(resolve);
      server.closeAllConnections();
    });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  peer.url = `http://127.0.0.1:${port}/`;
  peer.testUrl = `http://${TEST_HOST}:${port}/`;
  return peer;
}
