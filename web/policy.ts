// The content security policy every page runs under. The build writes it into the entry
// document as a meta tag (the desktop shell cannot add response headers), with a script-src
// naming our own origin and the hash of every script file the build produced.
import { createHash } from 'node:crypto';

// Pages load nothing from elsewhere; connections go only to the shell's own scheme and page
// origin. Inline styles stay allowed (the pages set style attributes); media admits data URLs
// for the chimes. The desktop shell holds the same directives for documents that carry no
// policy of their own (commands/app_config.cpp); a test keeps the two equal.
export const policyDirectives: readonly string[] = [
	"default-src 'self'",
	'connect-src ipc: glimmmets://app',
	"style-src 'self' 'unsafe-inline'",
	"media-src 'self' data:",
];

export function scriptHash(content: string | Uint8Array): string {
	return `'sha256-${createHash('sha256').update(content).digest('base64')}'`;
}

// No hash or nonce ever goes into style-src: either would switch off its 'unsafe-inline'.
export function pagePolicy(scriptHashes: readonly string[]): string {
	return [...policyDirectives, ['script-src', "'self'", ...scriptHashes].join(' ')].join('; ');
}

const charsetTag = /<meta charset="utf-8"\s*\/?>/i;

// The policy tag goes right after the charset, before any script or style it must govern.
export function withPolicyTag(html: string, policy: string): string {
	const match = charsetTag.exec(html);
	if (!match) throw new Error('the entry document has no <meta charset="utf-8"> to put the policy after');
	const tag = `<meta http-equiv="Content-Security-Policy" content="${policy.replaceAll('"', '&quot;')}" />`;
	const end = match.index + match[0].length;
	return `${html.slice(0, end)}\n\t\t${tag}${html.slice(end)}`;
}
