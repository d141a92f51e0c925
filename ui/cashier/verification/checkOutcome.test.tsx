// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// A check the cloud decided, read by the payments adapter over a real devcloud and shown on the card.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import { PaymentCheckCard } from './PaymentCheckCard';
import { checkNeedsFix, verificationCheckOf } from './referenceRules';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');
afterEach(cleanup);

const birr = (n: number) => `${n.toFixed(2)} Birr`;

async function pushedTransfer(orderId: string) {
  const payments = await import('../../services/payments');
  t.setOnline(true);
  await t.rows.upsertRow('orders', { id: orderId, status: 'pending', payment_status: 'pending', total_amount: 120, items: [], synced: 1 });
  const created = await payments.paymentsAdapter.create({ order_id: orderId, amount: 120, payment_method: 'telebirr', status: 'pending', reference: 'CE12ABC3D4' });
  await payments.settlePaymentPushes();
  return { payments, id: created.data.data!.payment.id as string };
}

describe('a decided check through the payments adapter', () => {
  it('reads a short receipt as the cloud decided it and explains it on the card', async () => {
    const { payments, id } = await pushedTransfer('o-short');
    expect(await payments.paymentsAdapter.checkForPayment(id)).toMatchObject({ status: 'pending' });
    await cloud.decideCheck(id, { status: 'amount_mismatch', provider_label: 'Telebirr', provider_amount: 100, expected_amount: 120, receiver_name: 'Kavrel Café' });

    const check = verificationCheckOf(await payments.paymentsAdapter.checkForPayment(id))!;
    expect(check).toMatchObject({ status: 'amount_mismatch', reference: 'CE12ABC3D4', provider_amount: 100, editable: true, payments: [{ id, amount: 120 }] });
    expect(checkNeedsFix(check)).toBe(true);
    render(<PaymentCheckCard check={check} formatCurrency={birr} onFix={() => undefined} />);
    expect(screen.getByText('Receipt is for less than the bill')).toBeTruthy();
    expect(screen.getByText('Receipt is 100.00 Birr, the bill is 120.00 Birr.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Check again' })).toBeTruthy();
  });

  it('reads a retrying check and then its verified, locked outcome', async () => {
    const { payments, id } = await pushedTransfer('o-retry');
    await cloud.decideCheck(id, { status: 'pending', attempts: 2, max_attempts: 5, reason: 'Not at the provider yet' });
    const retrying = verificationCheckOf(await payments.paymentsAdapter.checkForPayment(id))!;
    expect(checkNeedsFix(retrying)).toBe(true);

    await cloud.decideCheck(id, { status: 'verified' });
    const verified = verificationCheckOf(await payments.paymentsAdapter.checkForPayment(id))!;
    expect(verified).toMatchObject({ status: 'verified', editable: false });
    expect(checkNeedsFix(verified)).toBe(false);
    expect(t.cloudRows('SELECT raw_json FROM payments WHERE id = ?', id).map((r) => JSON.parse(r.raw_json).verification_status)).toEqual(['verified']);
  });
});
