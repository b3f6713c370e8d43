export const CATALOGUE_LANGUAGES: string[]
export function readCatalogue(dir: string, lang: string): Record<string, string>
export function catalogueFaults(catalogues: Record<string, unknown>): string[]
export function pseudoText(text: string): string
export function pseudoCatalogue(english: Record<string, string>): Record<string, string>
