/** True for the addresses Kelo takes from its page: https to any host, or plain http to localhost only, without user information. */
export function isAcceptedAddress(address: unknown): boolean;
/** True for an accepted address of the plain "http://localhost" form. */
export function isLocalhostAddress(address: unknown): boolean;
/** The address with every byte that may not stand in it percent-encoded (UTF-8). */
export function withIllegalCharactersEncoded(address: string): string;
/** The address as libcurl takes it apart; null where it does not parse. */
export function parseAddress(address: string): { scheme: string; host: string; hasUserInformation: boolean } | null;
