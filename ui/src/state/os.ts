import { osType } from '../bridge'
import { hasText, t } from '../i18n'

// The system's own name, from the catalogue where it has one; an unknown type is shown as given.
export function osWord(type: string = osType()): string {
  const key = `os.${type}`
  return hasText(key) ? t(key) : type
}
