// A backend on loopback for page unit tests: each test sets how it answers, and may hold the answers
// back to see what the page does while a request is out.
import { createServer, type IncomingHttpHeaders, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export type Answer = (res: ServerResponse) => void;

export interface TestBackend {
  /** "http://127.0.0.1:<port>". */
  readonly base: string;
  /** The requests seen so far, oldest first; a test may empty it. */
  readonly seen: { url: string; headers: IncomingHttpHeaders }[];
  answer: Answer;
  /** Every answer waits for this. */
  hold: Promise<void>;
  close(): Promise<void>;
}

/** An answer with a JSON body; a string body is sent as it stands. */
export const json =
  (status: number, body: unknown): Answer =>
  (res) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };

export async function startTestBackend(): Promise<TestBackend> {
  const server = createServer((req, res) => {
    backend.seen.push({ url: req.url ?? '', headers: req.headers });
    void backend.hold.then(() => backend.answer(res));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const backend: TestBackend = {
    base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    seen: [],
    answer: json(200, {}),
    hold: Promise.resolve(),
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
  return backend;
}
