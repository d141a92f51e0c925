// The LAN feature's one public module: what the shell and other features may use of it.
export { WaiterPhonesPanel } from './WaiterPhonesPanel';
export { BranchTillsPanel } from './BranchTillsPanel';
export { startPhoneRevocationRetry } from './phoneRevocation';
export { setStationReady, startLanBridge } from './bridge';
export { ShopNetworkChooser, ShopNetworkNotice, useShopNetwork } from './ShopNetworkChooser';
export { subscribeShopNetwork } from './shopNetwork';
