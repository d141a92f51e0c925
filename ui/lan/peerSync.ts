// Peer sync between the tills of one branch. Placeholder with the shape the cross-till
// operations call; the real module replaces it.
import type { Row } from '../services/crossTill';

export interface PeerInfo {
  server_id: string;
  [key: string]: unknown;
}

export interface PeerRequestPayload {
  kind: string;
  from: string;
  body: unknown;
}

export const PEER_PAGE_LIMIT = 100;
export const PEER_PULL_INTERVAL_MS = 3000;
export const PEER_CHANGE_WINDOW_MS = 172_800_000;

// This till's server id as the hub reported it ('' until known).
export function ownServerId(): string {
  return '';
}

export function isPeerOnlyRow(row: Row | null | undefined): boolean {
  return !!row && !!row.peer_origin && row.peer_uploaded !== true;
}

export async function listPeers(): Promise<PeerInfo[]> {
  return [];
}

export async function callPeer(_peerId: string, _kind: string, _body: Row): Promise<Row> {
  throw new Error('unknown_peer');
}

export async function mergePeerOrders(_rows: unknown, _fromPeer: string): Promise<number> {
  return 0;
}

export async function mergePeerPayments(_rows: unknown, _fromPeer: string): Promise<number> {
  return 0;
}

export async function answerPeerCall(payload: PeerRequestPayload): Promise<unknown> {
  throw new Error(`Unknown peer call ${payload.kind}`);
}

export async function startPeerSync(): Promise<void> {}
