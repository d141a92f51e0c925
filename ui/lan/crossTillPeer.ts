// Cross-till order operations over peer calls. Placeholder with the shape peer sync calls; the
// real module replaces it.
import { setCrossTill, localOnlyCrossTill, type CrossTill, type Row } from '../services/crossTill';

// The peer call kinds these operations answer.
export const CROSS_TILL_KINDS = ['reserve', 'pay', 'confirm_payment', 'payment_status', 'add_items', 'cancel_item', 'update_status'] as const;
export type CrossTillKind = (typeof CROSS_TILL_KINDS)[number];

export function isCrossTillKind(kind: string): kind is CrossTillKind {
  return (CROSS_TILL_KINDS as readonly string[]).includes(kind);
}

export const peerCrossTill: CrossTill = localOnlyCrossTill;

// Called once when peer sync starts.
export function installPeerCrossTill(): void {
  setCrossTill(peerCrossTill);
}

export async function answerCrossTillCall(kind: CrossTillKind, _from: string, _body: Row): Promise<Row> {
  throw new Error(`Unknown peer call ${kind}`);
}
