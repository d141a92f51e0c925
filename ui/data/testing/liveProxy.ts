// Stands for a value that test hooks replace: every member read goes to the current value, so a
// test file can hold one constant instead of a variable that its hooks reassign.
export function liveProxy<T extends object>(current: () => T | null, what: string): T {
  return new Proxy({} as T, {
    get(_target, name) {
      const value = current();
      if (!value) throw new Error(`${what} is not set up (used outside a test?)`);
      const member = Reflect.get(value, name, value);
      return typeof member === 'function' ? member.bind(value) : member;
    },
  });
}
