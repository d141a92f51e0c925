// The service registry and the `services` facade.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from './testing/dataLayer';

let layer: FreshDataLayer;

beforeEach(async () => {
  layer = await freshDataLayer();
});
afterEach(() => {
  vi.restoreAllMocks();
  layer.dispose();
});

describe('service registry', () => {
  it('resolves the facades that exist, always the same instance', async () => {
    const registry = await import('./serviceRegistry');
    const { AuthFacade } = await import('./auth');
    const { UserFacade } = await import('./users');
    await registry.initServices();
    expect(registry.services.auth).toBeInstanceOf(AuthFacade);
    expect(registry.services.users).toBeInstanceOf(UserFacade);
    expect(registry.services.auth).toBe(registry.services.auth);
    expect(registry.services.users).toBe(registry.resolveService(registry.ServiceTokens.userFacade));
    expect(registry.getServiceContainer()).toBe(registry.getServiceContainer());
  });

  it('names a token without a registration', async () => {
    const registry = await import('./serviceRegistry');
    const cases: [() => unknown, string][] = [
    ];
    for (const [get, message] of cases) expect(get).toThrow(message);
    expect(registry.services.orders).toBeInstanceOf((await import('../services/orders')).OrderFacade);
    expect(new registry.ServiceContainer().resolve.bind(new registry.ServiceContainer(), Symbol('X'))).toThrow(
      'No registration for token Symbol(X)',
    );
  });

  it('runs a factory once and lets a singleton replace an earlier one', async () => {
    const { ServiceContainer } = await import('./serviceRegistry');
    const c = new ServiceContainer();
    const token = Symbol('Thing');
    const factory = vi.fn(() => ({ n: Math.random() }));
    c.register(token, factory);
    const first = c.resolve(token);
    expect(c.resolve(token)).toBe(first);
    expect(factory).toHaveBeenCalledTimes(1);
    const other = { n: 2 };
    c.registerSingleton(token, other);
    expect(c.resolve(token)).toBe(other);
  });

  it('fails initServices with the database error, and builds facades without the database', async () => {
    vi.resetModules();
    const native = await import('../platform/native');
    native.setTransportForTests({ call: async () => Promise.reject('disk I/O error') });
    try {
      const registry = await import('./serviceRegistry');
      expect(registry.services.auth).toBeTruthy();
      await expect(registry.initServices()).rejects.toBe('disk I/O error');
    } finally {
      native.setTransportForTests(null);
    }
  });
});
