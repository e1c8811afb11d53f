// quorvel-native: an event-camera addon for a desktop viewer. It finds and
// opens an event camera, turns its live output into polarity frames, records
// it, reads and changes its parameters, and plays recorded event files.
//
// Conventions: numbers are doubles (64-bit counters and microsecond
// timestamps included, exact up to 2^53); a query with nothing new returns
// null; failures are thrown as plain Errors without a code. The module's
// state belongs to the process: every worker_threads environment that loads
// it drives the same camera and the same playback.

/** Who a camera is, as the driver reports it. */
export interface CameraDescription {
  serial: string;
  product: string;
  manufacturer: string;
  firmwareVersion: string;
}

/** The camera that openCamera opened, with its sensor size. */
export interface OpenedCamera extends CameraDescription {
  width: number;
  height: number;
}

/**
 * A polarity frame, format "luma8-polarity": width x height bytes, row-major
 * (pixel (x, y) at byte y * width + x); 0 = no event in the frame's window,
 * 2 = the last event there had polarity 1, 1 = it had polarity 0.
 */
export interface PolarityFrame {
  width: number;
  height: number;
  /** 1 for the first frame after a reset; grows by one per frame. */
  sequence: number;
  /** Event time, in microseconds, at which the frame was completed. */
  timestampUs: number;
  format: 'luma8-polarity';
  /** A copy the caller owns; later frames never change it. */
  buffer: ArrayBuffer;
}

/** The live connection, as getStatus reports it. */
export interface LiveStatus {
  connected: boolean;
  streaming: boolean;
  recording: boolean;
  /** Data rate last reported by the driver, in 2^20 bytes per second. */
  bandwidthMbps: number;
  /** Event rate last reported by the driver, in millions of events per second. */
  eventsMeps: number;
  /** Live frames published in the last whole second; 0 while not streaming. */
  frameRate: number;
  /** Present only while a camera is held. */
  frameWidth?: number;
  frameHeight?: number;
}

export type ParamTypeWord = 'int' | 'float' | 'bool' | 'string' | 'enum';

/** One adjustable parameter of the open camera. */
export interface CameraParameter {
  /** Qualified name: the tool's name, ".", the parameter's name. */
  name: string;
  type: ParamTypeWord;
  value?: number | boolean | string;
  /** int and float parameters, from the driver's limits. */
  min?: number;
  max?: number;
  /** 1 for int parameters, 0.01 for float parameters. */
  step?: number;
  /** enum parameters: the allowed values, in order. */
  enumValues?: string[];
}

/** One entry of the playback timeline: a slice of at most 33333 µs, or a trigger. */
export interface TimelineEntry {
  /** A slice's end, or a trigger's time, in microseconds. */
  timestampUs: number;
  /** Events in the slice (0 for a trigger), at most 4294967295. */
  eventCount: number;
  hasTrigger: boolean;
  /** The trigger's channel, as a signed 8-bit value. */
  triggerId: number;
  /** 1 for a trigger entry, 0 for a slice. */
  triggerPolarity: number;
}

/** The file that openPlayback opened. */
export interface OpenedPlaybackFile {
  /** The path exactly as the caller gave it. */
  eventFilePath: string;
  /** Present only when a non-empty RGB path was given. */
  rgbFilePath?: string;
  width: number;
  height: number;
  startTimestampUs: number;
  endTimestampUs: number;
  eventCount: number;
}

/** The playback session, as getPlaybackStatus reports it. */
export interface PlaybackStatus {
  loaded: boolean;
  playing: boolean;
  paused: boolean;
  finished: boolean;
  /** Timestamp of the last published frame. */
  currentTimestampUs: number;
  startTimestampUs: number;
  endTimestampUs: number;
  durationUs: number;
  /** 0 to 1: how far the last published frame is into the file. */
  progress: number;
  speed: number;
  /** The requested accumulation window. */
  accumulationUs: number;
  /** The window last rendered (smaller when drawing could not keep up). */
  effectiveAccumulationUs: number;
  /** Events of the shown frame per microsecond of its frame period. */
  eventsMeps: number;
  /** The same counted at 4 bytes per event, in 2^20 bytes per second. */
  bandwidthMbps: number;
  /** Present only while a file is open. */
  frameWidth?: number;
  frameHeight?: number;
}

export type PlaybackCommand = 'play' | 'pause' | 'stop';

/** The cameras the driver can see, without sizes. */
export function listCameras(): CameraDescription[];

/**
 * Opens the camera of that serial number, closing the one open before.
 * Throws "failed to open Quorvel camera" when the driver cannot open it.
 */
export function openCamera(serial: string): OpenedCamera;

/**
 * Starts the live stream (reopening the last camera if it was released).
 * Returns whether the camera streams. Throws "no Quorvel camera is open".
 */
export function startLive(): boolean;

/** Stops the live stream and any recording, and reopens the camera. */
export function stopLive(): true;

/**
 * Records the live output to `path` (starting the stream if needed).
 * Returns the driver's answer, or false without asking it when `path` holds
 * a NUL byte (it names no file). Throws "no Quorvel camera is open". Our
 * driver never writes through a link: a path naming a link (dangling or
 * not), a folder, a device or a file of several hard links answers false,
 * with the reason on standard error.
 */
export function startRecording(path: string): boolean;

/** Stops the recording; the stream goes on. */
export function stopRecording(): true;

/** Connection, stream and recording flags, rates and frame size. */
export function getStatus(): LiveStatus;

/** The newest live frame if it is newer than `lastSequence`, else null. */
export function getLatestFrame(lastSequence?: number): PolarityFrame | null;

/**
 * Opens an event file for playback (closing the previous one), builds its
 * timeline and renders the first frame; the session is then stopped at the
 * start. Opening a long file takes time proportional to its length. Only a
 * regular file opens: a FIFO, a device or a socket fails at once with
 * "failed to open playback file: <path>".
 * Throws "playback file not found: <path>", "failed to open playback file:
 * <path>" or "invalid playback frame size"; the platform's message when the
 * existence check itself fails; the reader's message when it fails while the
 * timeline or the first frame is built, and then no file stays open; and
 * "openPlayback was cancelled: <path>" when a shutdown, another environment's
 * open or the teardown of this environment cuts it short, and then no file
 * stays open either.
 */
export function openPlayback(eventFilePath: string, rgbFilePath?: string): OpenedPlaybackFile;

/** State, position, settings and rates of the playback session. */
export function getPlaybackStatus(): PlaybackStatus;

/** The timeline of the open file (empty without one). */
export function getPlaybackTimeline(): TimelineEntry[];

/** The newest playback frame if it is newer than `lastSequence`, else null. */
export function getLatestPlaybackFrame(lastSequence?: number): PolarityFrame | null;

/**
 * Plays, pauses or stops; with `positionUs` seeks first (a position below the
 * file's start counts as an offset from it). Throws "no playback file is
 * open" or "unsupported playback state: <state>". Should the reader fail
 * while the file plays, playback pauses where it was. A frame this renders
 * (a seek, "stop") is out when it returns, unless the file is being read
 * slowly by another thread: then it follows that read, and the call does
 * not wait for it. "pause" never waits for a read.
 */
export function setPlaybackState(state: PlaybackCommand, positionUs?: number): true;

/**
 * Pauses and steps one frame: forwards for 0 or more, backwards below 0.
 * Returns false when a forward step is refused at the end of the file. Like
 * a seek, the frame follows a slow read of another thread instead of
 * waiting for it.
 */
export function stepPlaybackFrame(direction: number): boolean;

/** Sets how much file time one frame advances, clamped to 0.00001..100. */
export function setPlaybackSpeed(speed: number): true;

/** Sets the accumulation window, clamped to 1..5000000 microseconds. */
export function setPlaybackAccumulation(windowUs: number): true;

/** Every adjustable parameter of the open camera (empty without one). */
export function listParams(): CameraParameter[];

/**
 * Sets a parameter by qualified or bare name, converted to its kind.
 * Returns whether the camera accepted the value.
 */
export function setParam(name: string, value: number | boolean | string): boolean;

/** Closes the camera (playback is not touched). */
export function closeCamera(): undefined;

/** Stops playback and closes the file and the camera; everything stays usable. */
export function shutdown(): undefined;
