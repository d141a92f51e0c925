import type { Router } from '../router.ts';

export function registerHealth(router: Router): void {
  router.get('/api/health', ({ now }) => ({ body: { status: 'success', data: { ok: true, time: now().toISOString() } } }), { open: true });
}
