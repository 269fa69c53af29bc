// The part of doiuse's plugin the style check uses (the package's own types are not exported).
declare module 'doiuse' {
  import type { AcceptedPlugin } from 'postcss';
  export default function doiuse(options: {
    browsers: string[];
    ignore?: string[];
    onFeatureUsage?: (usage: { feature: string; message: string }) => void;
  }): AcceptedPlugin;
}
