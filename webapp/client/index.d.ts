// Types of Kelo's page client. The messages and their members are those of
// contract/bridge.schema.json (docs/bridge.md).

export { isAcceptedAddress } from "./address.js";

export type Cap =
  | "export-edits" | "flac" | "resize" | "export-v3" | "export-fades" | "export-mono" | "export-mix"
  | "progress" | "cancel" | "reasons" | "refusals" | "sample-rate" | "drag-ended";

export interface Greeting {
  /** 3; it stays 3 as caps are added: rely on the caps. */
  bridge: number;
  caps: string[];
  /** The host's sample rate (Hz); null where none is known. There whenever caps has "sample-rate". */
  sampleRate?: number | null;
}

/** Why a job failed (cap "reasons"; "cancelled" already with the cap "cancel"). */
export type FailureReason =
  | "http-status" | "unreachable" | "address-refused" | "too-many-redirects" | "too-slow" | "interrupted"
  | "source-changed" | "not-audio" | "no-source" | "outside-library" | "too-many-sources" | "too-large"
  | "disk-full" | "write-failed" | "superseded" | "too-many-jobs" | "out-of-memory" | "cancelled";

/** Why a request was refused (cap "refusals"); "id-in-use" is the client's own. */
export type RefusalReason = "malformed-json" | "unknown-type" | "empty-id" | "address-refused" | "id-in-use";

export type Stage = "download" | "render" | "write";

export interface Tags {
  title?: string;
  comment?: string;
  genre?: string;
  date?: string;
}

export interface SaveRequest extends Tags {
  /** Chosen by the client when missing. */
  id?: string | number;
  /** An accepted address; any other is refused at once. */
  url: string;
  /** The name in the library, without extension (default: the id). */
  filename?: string;
  progress?: boolean;
}

export interface Edits {
  start?: number;
  end?: number;
  reverse?: boolean;
  fadeIn?: number;
  fadeOut?: number;
}

export interface ExportRequest extends Tags {
  id?: string | number;
  url?: string;
  path?: string;
  mix?: { url: string }[];
  filename?: string;
  /** Only a-z, 0-9 and - are kept. */
  take?: string;
  edits?: Edits;
  mono?: boolean;
  format?: "wav" | "flac";
  bitDepth?: 16 | 24;
  /** Speed, 0.25 to 4. */
  rate?: number;
  /** Linear gain, 0 to 2. */
  gain?: number;
  /** Render at this rate (Hz), rounded and limited to 8000–192000; absent: the source's. Cap "sample-rate". */
  sampleRate?: number;
  progress?: boolean;
}

export interface Saved { id: string; path: string; }
export interface Exported { id: string; take: string; path: string; }

export interface Progress { id: string; stage: Stage; done: number; total: number | null; }
export interface RunningJob extends Progress { kind: "save" | "export"; }
export interface ResumedJob extends RunningJob { result: Promise<Saved | Exported>; }

/** How a drag ended (cap "drag-ended"): the path as it was given, and whether a target took the file. */
export interface DragEnded { id?: string; path: string; dropped: boolean; }
export interface Refusal { type: string; id?: string; reason: RefusalReason; }

export interface JobOptions {
  onProgress?: (progress: Progress) => void;
  /** Aborting sends "cancel-job": the promise then rejects with the reason "cancelled" (unless the job ended first). */
  signal?: AbortSignal;
}

export interface Message { type: string; payload?: unknown; }

/** A failed, refused or unsent request. */
export class KeloError extends Error {
  /** "audio-save-failed", "audio-export-failed", "request-refused" or "not-connected". */
  readonly type: string;
  readonly id: string;
  /** Empty where Kelo told no reason (a Kelo without the cap "reasons"). */
  readonly reason: FailureReason | RefusalReason | "no-bridge" | "no-greeting" | "";
  /** The HTTP status, for the reason "http-status". */
  readonly status?: number;
  readonly payload: Record<string, unknown>;
}

interface KeloEvents {
  connected: CustomEvent<Greeting>;
  progress: CustomEvent<Progress>;
  jobs: CustomEvent<RunningJob[]>;
  answer: CustomEvent<Message>;
  refused: CustomEvent<Refusal>;
  "drag-ended": CustomEvent<DragEnded>;
  message: CustomEvent<Message>;
  sent: CustomEvent<Message>;
}

export interface Kelo extends EventTarget {
  readonly greeting: Greeting;
  readonly bridge: number;
  readonly caps: string[];
  readonly sampleRate: number | null;
  has(cap: Cap | string): boolean;
  saveAudio(request: SaveRequest, options?: JobOptions): Promise<Saved>;
  exportAudio(request: ExportRequest, options?: JobOptions): Promise<Exported>;
  cancel(id: string | number): Promise<unknown>;
  listJobs(): Promise<RunningJob[]>;
  resumeJobs(options?: { onProgress?: (progress: Progress) => void }): Promise<ResumedJob[]>;
  /** Resolves with the outcome where Kelo tells it (cap "drag-ended"), else with null. */
  startDrag(path: string, as?: string): Promise<DragEnded | null>;
  openUrl(url: string): Promise<boolean>;
  revealLibrary(): Promise<unknown>;
  /** One message as it is. */
  send(type: string, payload?: unknown): Promise<unknown>;
  addEventListener<K extends keyof KeloEvents>(type: K, listener: (event: KeloEvents[K]) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof KeloEvents>(type: K, listener: (event: KeloEvents[K]) => void, options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions): void;
}

export interface ConnectOptions {
  /** Be told of refused requests where Kelo can (default true). */
  refusals?: boolean;
  /** How long to wait for the greeting (default 10000 ms). */
  timeoutMs?: number;
  window?: Window;
}

/** Says "ui-ready" and resolves once Kelo's greeting has come. */
export function connect(options?: ConnectOptions): Promise<Kelo>;
