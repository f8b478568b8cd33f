import type { Cap, FailureReason, Message } from "./index.js";

/** The caps Kelo announces, in its order. */
export const keloCaps: readonly Cap[];
/** Kelo's closed list of failure reasons. */
export const failureReasons: readonly FailureReason[];

export interface MockOptions {
  /** The caps the mock announces (default keloCaps); without "reasons", "refusals", "sample-rate" or
      "drag-ended" it behaves as a Kelo without them. */
  caps?: readonly (Cap | string)[];
  /** The host's sample rate in the greeting (cap "sample-rate"); null where none is known. Default 48000. */
  sampleRate?: number | null;
  /** The library folder the answers' paths lie in. */
  library?: string;
  renderFramesPerSecond?: number;
  minimumRenderMs?: number;
  writeMs?: number;
  dragMs?: number;
  dragDropped?: boolean;
  /** Text in an address, a path or an id, and the failure a job that has it meets. */
  failures?: Record<string, FailureReason | { reason: FailureReason; status?: number }>;
  onMessage?: (direction: "toPlugin" | "toPage", message: Message) => void;
  storage?: string;
  window?: Window;
}

export interface Mock {
  readonly settings: Required<MockOptions>;
  readonly messages: { direction: "toPlugin" | "toPage"; message: Message }[];
  readonly opened: string[];
  readonly revealed: number;
  readonly drags: string[];
  readonly library: string[];
  /** The next save or export fails with this reason (one of failureReasons; "http-status" with its status, 500 if none). */
  failNext(reason: FailureReason, status?: number): void;
  setDragDropped(dropped: boolean): void;
  reset(): void;
  uninstall(): void;
}

/** Installs window.__JUCE__ as Kelo's web view does, answered by the mock. */
export function installMock(options?: MockOptions): Mock;
/** The same, only where no Kelo is (in Kelo's web view it returns null). */
export function installMockIfAlone(options?: MockOptions): Mock | null;
