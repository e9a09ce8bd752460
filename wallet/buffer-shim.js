// spl-token reaches for a global Buffer, which browsers don't have.
export { Buffer } from 'buffer';
