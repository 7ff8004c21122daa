// A scripted stand-in for the game server: serves the page from its folder with the
// cross-origin isolation headers the page's threads need, and takes the page's WebSocket at
// /taluvo, where it answers the hello with whatever lines the running case gives it.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { WebSocketServer } from "ws";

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
      "Cross-Origin-Opener-Policy": "same-origin",
      "Cross-Origin-Embedder-Policy": "require-corp",
      "Cache-Control": "no-store",
    });
    res.end(fs.readFileSync(file));
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    if (req.url !== "/taluvo") {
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
  peer.reset = (onHello) => {
    if (peer.socket) peer.socket.terminate();
    peer.socket = null;
    peer.received = [];
    peer.onHello = onHello;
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
  return peer;
}
