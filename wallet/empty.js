// Stands in for wallet SDKs the kit can load but this app never offers (Coinbase, Base Account).
export default {};
