// Stand-in until the account handlers land: each refuses as not ready yet.
import { LanRequestError } from './errors';

const notReady = (): never => {
  throw new LanRequestError(503, 'not_ready', 'This till cannot answer that yet.');
};

export async function handleWaiterCalls(_payload: unknown): Promise<unknown> {
  return notReady();
}

export async function handleAckWaiterCall(_payload: unknown): Promise<unknown> {
  return notReady();
}

export async function handleOnlineAccess(_payload: unknown): Promise<unknown> {
  return notReady();
}

export async function handleUpdateProfile(_payload: unknown): Promise<unknown> {
  return notReady();
}

export async function handleChangePin(_payload: unknown): Promise<unknown> {
  return notReady();
}

export async function handleVerifyReceipt(_payload: unknown): Promise<unknown> {
  return notReady();
}
