// The services facade reaches the shift, staff-meal, delivery-material, stock-location and
// expense services.
import { describe, expect, it } from 'vitest';

describe('services facade', () => {
  it('gives the same service objects the modules export', async () => {
    const { services } = await import('../data/serviceRegistry');
    expect(services.shifts).toBe((await import('./shifts')).shiftsService);
    expect(services.staffMeals).toBe((await import('./staffMeals')).staffMealsService);
    expect(services.deliveryMaterials).toBe((await import('./deliveryMaterials')).deliveryMaterialsService);
    expect(services.stockLocations).toBe((await import('./stockLocations')).stockLocationsService);
    expect(services.expenses).toBe((await import('./expenses')).expensesService);
  });
});
