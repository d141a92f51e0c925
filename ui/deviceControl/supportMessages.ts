// Messages from the vendor's support, shown to the cashier one at a time above every page. Held in
// memory only: a reload forgets them.
import { createObservableStore } from '../data/observableStore';

export interface SupportMessage {
  id: string;
  title: string;
  message: string;
}

export const supportMessagesStore = createObservableStore<SupportMessage[]>([]);

export function getSupportMessages(): SupportMessage[] {
  return supportMessagesStore.get();
}

export function subscribeSupportMessages(fn: (messages: SupportMessage[]) => void): () => void {
  return supportMessagesStore.subscribe(fn);
}

export function addSupportMessage(message: SupportMessage): void {
  supportMessagesStore.set([...supportMessagesStore.get(), message]);
}

export function dismissSupportMessage(id: string): void {
  supportMessagesStore.set(supportMessagesStore.get().filter((m) => m.id !== id));
}
