export declare const DEVCLOUD_DIR: string;
export declare function fingerprint(value: string): string;
export declare function redacted(value: string): string;

export interface HttpAnswer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: any;
}

export declare function httpJson(
  url: string,
  options?: { method?: string; body?: unknown; headers?: Record<string, string>; timeoutMs?: number },
): Promise<HttpAnswer>;

export interface LogEntry {
  seq: number;
  at: string;
  method: string;
  path: string;
  query: Record<string, string>;
  origin: string | null;
  headers: Record<string, string>;
  body: any;
  status: number | null;
  fault: 'down' | 'hang' | 'status' | null;
  duration_ms: number | null;
}

export interface DemoUser {
  id: string;
  username: string;
  full_name: string;
  role: string;
  password: string;
  pin: string;
}

export interface Demo {
  business: { id: string; name: string };
  branch: { id: string; name: string };
  enrollment_code: string;
  users: DemoUser[];
}

export type FaultRule =
  | { mode: 'down'; method?: string; path?: string; times?: number }
  | { mode: 'hang'; method?: string; path?: string; times?: number }
  | { mode: 'hold'; method?: string; path?: string; times?: number }
  | { mode: 'drop'; method?: string; path?: string; times?: number }
  | { mode?: 'status'; method?: string; path?: string; status: number; body?: unknown; times?: number };

export interface RealtimeTarget {
  device?: string;
  branch?: string;
}

export interface RealtimeStatus {
  sockets: { id: string; device_id: string; branch_id: string; business_id: string; connected_at: string; transport: string }[];
  handshakes: number;
  refused: number;
}

export interface WaiterCallRecord {
  id: string;
  branch_id: string;
  table_number: string;
  kind: string;
  status: string;
  created_at: string;
  acked_at: string | null;
  acked_by: string | null;
}

export interface DeviceRecord {
  id: string;
  business_id: string;
  branch_id: string;
  device_name: string | null;
  enrolled_at: string;
  last_seen_at: string | null;
  revoked_at: string | null;
}

export interface DeviceCommandRecord {
  id: string;
  device_id: string;
  type: string;
  payload: any;
  created_at: string;
  ok: boolean | null;
  result: any;
  result_at: string | null;
  result_posts: number;
}

export interface DeviceControlSettings {
  update_required?: boolean;
  min_version?: string | null;
  till_code?: string | null;
  peer_key?: string | null;
  quiet?: boolean;
}

export interface RemoteSupportUpload {
  seq: number;
  device_id: string;
  kind: 'id' | 'setup';
  ok: boolean | null;
  rustdesk_id: string | null;
  version: string | null;
  error: string | null;
  password_fingerprint: string | null;
  received_at: string;
}

export interface RunningDevcloud {
  origin: string;
  apiBase: string;
  port: number;
  pid: number;
  dbFile: string;
  demo: Demo;
  stderr(): string;
  log(since?: number): Promise<LogEntry[]>;
  lastSeq(): Promise<number>;
  clearLog(): Promise<unknown>;
  fault(...rules: FaultRule[]): Promise<unknown[]>;
  clearFaults(): Promise<unknown>;
  held(): Promise<number>;
  release(): Promise<number>;
  realtime(): Promise<RealtimeStatus>;
  realtimeEmit(event: string, payload: unknown, target?: RealtimeTarget): Promise<number>;
  realtimeClose(target?: RealtimeTarget & { transport?: boolean }): Promise<number>;
  announce(announcement: Record<string, unknown>): Promise<any>;
  announcementEvents(): Promise<{ announcement_id: string; device_id: string; user_id: string | null; kind: string; at: string }[]>;
  waiterCall(call: { table_number: string | number; kind?: string; branch_id?: string; id?: string; created_at?: string; quiet?: boolean }): Promise<WaiterCallRecord & { delivered: number }>;
  decideCheck(paymentId: string, outcome: Record<string, unknown>): Promise<Record<string, any>>;
  placeOrder(order: Record<string, unknown> & { id: string; branch_id?: string; quiet?: boolean }): Promise<{ order: Record<string, any>; delivered: number }>;
  devices(): Promise<DeviceRecord[]>;
  queueCommand(device: string, type: string, payload?: unknown, options?: { id?: string; quiet?: boolean }): Promise<DeviceCommandRecord>;
  deviceCommands(device: string): Promise<DeviceCommandRecord[]>;
  setDeviceControl(device: string, settings: DeviceControlSettings): Promise<unknown>;
  statusReports(device: string): Promise<{ seq: number; device_id: string; received_at: string; report: any }[]>;
  remoteSupportUploads(device: string): Promise<RemoteSupportUpload[]>;
  reset(): Promise<unknown>;
  api(method: string, route: string, options?: { body?: unknown; token?: string; headers?: Record<string, string> }): Promise<HttpAnswer>;
  enroll(deviceName?: string): Promise<{ token: string; business_id: string; branch_id: string; device_id: string }>;
  stop(): Promise<void>;
}

export declare function startDevcloud(options?: { env?: Record<string, string>; timeoutMs?: number }): Promise<RunningDevcloud>;
