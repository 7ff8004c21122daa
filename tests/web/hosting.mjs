// A table hosted as the README's "Host a table" says: the game server behind a real nginx with
// TLS, the site file taken from the README as written (a test authority's certificate, loopback
// ports and the test name filled in). Chromium plays over https and wss://; scripted browsers from
// a dozen loopback addresses connect through the proxy, and the server must count each by its
// own address.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import tls from "node:tls";
import net from "node:net";

import { PROMPT_BOX, PROMPT_BOX_FILL, READY_FILL, fillOf, inside, readyButton } from "./layout.mjs";
import {
  START_LIMIT, STEP_LIMIT, TEST_HOST, TrafficLog, clickCanvas, launchBrowser, openPage, readText,
  start, stop, waitPixel, waitUntil, watchFirstFrame,
} from "./support.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const README = path.join(here, "..", "..", "README.md");

// The README's site file for nginx: the fenced block marked `nginx` in "Host a table".
export function readmeSite() {
  const text = fs.readFileSync(README, "utf8");
  const section = text.slice(text.indexOf("## Host a table"));
  const m = /```nginx\n([\s\S]*?)```/.exec(section);
  if (!m) throw new Error("README's \"Host a table\" has no nginx block");
  return m[1];
}

// The README's options line for the service, as its options file holds them.
function readmeOptions() {
  const section = fs.readFileSync(README, "utf8").split("## Host a table")[1];
  const m = /TALUVO_SERVER_OPTIONS="([^"]*)"/.exec(section);
  if (!m) throw new Error("README's \"Host a table\" names no server options");
  return m[1].split(/\s+/);
}

function openssl(dir, ...args) {
  execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
}

// A test authority and a certificate for TEST_HOST it signed; returns the files and the hash of
// the certificate's public key, which Chromium is told to accept.
function certificates(dir) {
  openssl(dir, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
    "ca.pem", "-days", "2", "-subj", "/CN=Taluvo test authority");
  openssl(dir, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "site.key", "-out", "site.csr",
    "-subj", `/CN=${TEST_HOST}`);
  fs.writeFileSync(path.join(dir, "ext.cnf"), `subjectAltName=DNS:${TEST_HOST}\n`);
  openssl(dir, "x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
    "-CAcreateserial", "-out", "site.pem", "-days", "2", "-extfile", "ext.cnf");
  const spki = execFileSync("sh", ["-c", "openssl x509 -in site.pem -pubkey -noout | " +
    "openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64"], { cwd: dir })
    .toString().trim();
  return { ca: fs.readFileSync(path.join(dir, "ca.pem")), spki };
}

// The README's site with this run's certificate, ports and name; nginx around it in `dir`.
function nginxConfig(dir, httpsPort, webPort) {
  const site = readmeSite()
    .replaceAll("game.example.org", TEST_HOST)
    .replace(/listen 443 ssl;/, `listen 127.0.0.1:${httpsPort} ssl;`)
    .replace(/ssl_certificate \S+;/, `ssl_certificate ${path.join(dir, "site.pem")};`)
    .replace(/ssl_certificate_key \S+;/, `ssl_certificate_key ${path.join(dir, "site.key")};`)
    .replace("http://127.0.0.1:8080", `http://127.0.0.1:${webPort}`);
  fs.writeFileSync(path.join(dir, "site.conf"), site);
  const temp = (what) => `${what}_temp_path ${path.join(dir, `${what}-temp`)};`;
  fs.writeFileSync(path.join(dir, "nginx.conf"), [
    "daemon off;", "user root;", `pid ${path.join(dir, "nginx.pid")};`,
    `error_log ${path.join(dir, "error.log")} info;`, "events {}", "http {",
    `  access_log ${path.join(dir, "access.log")};`,
    ...["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((w) => `  ${temp(w)}`),
    `  include ${path.join(dir, "site.conf")};`, "}", ""].join("\n"));
  return path.join(dir, "nginx.conf");
}

// An upgrade to the game's WebSocket, sent from `from`; resolves to the answer's status (0 when
// the connection ended without one) and keeps the socket open in `held`.
function upgrade({ port, from, extra = "", secure = true, ca, held }) {
  return new Promise((resolve) => {
    const request = `GET /taluvo HTTP/1.1\r\nHost: ${TEST_HOST}:${port}\r\n` +
      `Origin: https://${TEST_HOST}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
      `${extra}\r\n`;
    const options = { host: "127.0.0.1", port, localAddress: from };
    const socket = secure ? tls.connect({ ...options, servername: TEST_HOST, ca })
      : net.connect(options);
    let head = "";
    const done = (status) => {
      socket.removeAllListeners("data");
      resolve(status);
    };
    socket.once(secure ? "secureConnect" : "connect", () => socket.write(request));
    socket.on("data", (d) => {
      head += d.toString("latin1");
      const m = /^HTTP\/1\.1 (\d{3})/.exec(head);
      if (m && head.includes("\r\n\r\n")) done(Number(m[1]));
    });
    socket.on("error", () => done(0));
    socket.on("close", () => done(0));
    socket.setTimeout(STEP_LIMIT, () => done(0));
    held.push(socket);
  });
}

export async function hostingCases({ runCase, serverBin, pageDir, outDir, ports }) {
  const dir = path.join(outDir, "hosting");
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  let server = null;
  let proxy = null;
  let browser = null;
  const held = [];
  const keep = () => ({ servers: server ? [server] : [], extra: [path.join(dir, "error.log")] });
  try {
    await runCase("hosted_behind_nginx", async () => {
      const { ca, spki } = certificates(dir);
      // The server as the README's options file starts it, the ports made this run's and the
      // domain named.
      const options = readmeOptions();
      for (let i = 0; i + 1 < options.length; ++i) {
        if (options[i] === "--port") options[i + 1] = String(ports.game);
        if (options[i] === "--web-port") options[i + 1] = String(ports.web);
        if (options[i] === "--admin-port") options[i + 1] = "0";
      }
      const log = path.join(dir, "traffic.log");
      const out = path.join(dir, "server.txt");
      const proc = start([serverBin, ...options, "--web-dir", pageDir, "--web-host", TEST_HOST,
        "--seed", "3", "--log", log], out);
      server = { proc, out, log: new TrafficLog(log) };
      await waitUntil(() => /page: /.test(readText(out)) || proc.exitState, "the server's banner",
        START_LIMIT);
      if (proc.exitState) throw new Error(`server ${proc.exitState}: ${readText(out)}`);

      const conf = nginxConfig(dir, ports.https, ports.web);
      execFileSync("nginx", ["-t", "-p", dir, "-c", conf, "-e", path.join(dir, "error.log")],
        { stdio: ["ignore", "ignore", "pipe"] });
      proxy = start(["nginx", "-p", dir, "-c", conf, "-e", path.join(dir, "error.log")],
        path.join(dir, "nginx.txt"));
      await waitUntil(() => new Promise((resolve) => {
        const s = net.connect({ host: "127.0.0.1", port: ports.https }, () => {
          s.destroy();
          resolve(true);
        });
        s.on("error", () => resolve(false));
      }), "nginx listening", START_LIMIT);

      // Chromium opens the page over https and plays over wss://.
      browser = await launchBrowser(path.join(dir, "chromium-profile"),
        [`--ignore-certificate-errors-spki-list=${spki}`]);
      const page = await openPage(browser.defaultBrowserContext());
      await watchFirstFrame(page);
      await page.goto(`https://${TEST_HOST}:${ports.https}/`);
      await waitPixel(page, PROMPT_BOX, PROMPT_BOX_FILL, "the name prompt", START_LIMIT);
      if (!(await page.evaluate(() => location.protocol === "https:" && window.isSecureContext))) {
        throw new Error("the page is not a secure context over https");
      }
      await page.keyboard.type("Nginx Gast");
      await page.keyboard.press("Enter");
      const hello = await server.log.waitMessage("<", "hello", (e) => e.msg.name === "Nginx Gast",
        "the page's hello through the proxy");
      const conn = hello[0].conn;
      await server.log.wait((e) => e.conn === conn && e.text === "forwarded for 127.0.0.1",
        "the page counted by its own address");
      await waitPixel(page, fillOf(readyButton()), READY_FILL, "the Ready button");
      await clickCanvas(page, inside(readyButton()));
      await server.log.wait((e) => e.conn === conn && e.dir === "<" &&
        e.text === '{"type": "ready", "value": true}', "the page's ready over wss://");

      // A dozen browsers from their own addresses, all admitted, each counted as itself.
      const statuses = [];
      for (let i = 1; i <= 12; ++i) {
        statuses.push(await upgrade({ port: ports.https, from: `127.0.1.${i}`, ca, held }));
      }
      if (statuses.some((s) => s !== 101)) throw new Error(`twelve browsers: ${statuses}`);
      for (let i = 1; i <= 12; ++i) {
        await server.log.wait((e) => e.text === `forwarded for 127.0.1.${i}`, `browser ${i}`);
      }
      // Nine connections of one browser: the ninth is refused, and nginx says so.
      const one = [];
      for (let i = 0; i < 9; ++i) {
        one.push(await upgrade({ port: ports.https, from: "127.0.2.1", ca, held }));
      }
      if (one.slice(0, 8).some((s) => s !== 101) || one[8] === 101) {
        throw new Error(`nine from one browser: ${one}`);
      }
      await server.log.wait((e) => e.text === "refused 127.0.2.1: too many connections from " +
        "this address", "the ninth refused");
      // Entries a browser forged at the front change nothing.
      const forged = await upgrade({ port: ports.https, from: "127.0.3.1", ca, held,
        extra: "X-Forwarded-For: 127.0.2.1, 203.0.113.7\r\n" });
      if (forged !== 101) throw new Error(`a forged header: ${forged}`);
      await server.log.wait((e) => e.text === "forwarded for 127.0.3.1", "the forger as itself");
      // The header from anyone but the proxy is ignored.
      const direct = await upgrade({ port: ports.web, from: "127.0.4.1", secure: false, held,
        extra: "X-Forwarded-For: 203.0.113.8\r\n" });
      if (direct !== 101) throw new Error(`directly to the web port: ${direct}`);
      const entries = server.log.entries();
      if (entries.some((e) => e.text === "forwarded for 203.0.113.8" ||
        e.text === "forwarded for 203.0.113.7")) {
        throw new Error("a header from outside the proxy counted");
      }
      return `page over https, 12 browsers admitted, the 9th of one refused (${one[8] || "closed"})`;
    }, keep);
  } finally {
    for (const s of held) s.destroy();
    if (browser) await browser.close();
    await stop(proxy);
    if (server) await stop(server.proc);
  }
}
